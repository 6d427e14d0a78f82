// A file on this computer as an upload source. Everything is read through
// the handle opened at the start, and Verify compares the path's status with
// the status taken then, so that a box never receives a file made of two
// versions.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "queue/header.h"
#include "queue/source.h"

namespace kavelo::queue {

// Opens the file at an absolute path. ErrNotAbsolute, ErrNotRegular, or the
// system's error as it is (platform::IsNotExist for a missing file).
Result<std::unique_ptr<Source>> LocalSource(const std::string& path);

// A job header with the fields that come from a local file (origin, name,
// size, chunks, type, modification time, path); the caller adds the
// identifiers, server, account and time.
Header LocalHeader(const SourceInfo& info, const std::string& path);

// The media type registered for the extension of path (from the last "."
// after the last "/" or "\"), without parameters; empty when there is none.
std::string MediaTypeOf(std::string_view path);

}  // namespace kavelo::queue
