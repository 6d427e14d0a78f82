// A readable file of one upload job: a local file (LocalSource) or, from the
// engine, a SharePoint item.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"

namespace kavelo::queue {

struct SourceInfo {
  std::string name;
  int64_t size = 0;
  std::string type;    // media type, empty when unknown
  Time modified{};     // zero when the source has none
  std::string origin;  // "local" or "sharepoint"
};

class Source {
 public:
  virtual ~Source() = default;
  // What was known at opening; never touches the file.
  virtual SourceInfo Info() const = 0;
  // Fills all of buf from offset, or fails; ErrSourceChanged when the file
  // is shorter than it was. Safe to call from several threads at once.
  virtual Err ReadAt(const Context& ctx, std::span<uint8_t> buf, int64_t offset) = 0;
  // Whether a chunk may as well be read in small pieces as in one (a local
  // file: a system call each), so that each piece is sealed while it is
  // still in the processor's cache; a source with costly reads says no.
  virtual bool CheapReads() const { return false; }
  // Fails when the file is no longer the one that was opened.
  virtual Err Verify(const Context& ctx) = 0;
  // Verify where it costs next to nothing, asked before each block or part
  // is sent, so that a file deleted or changed mid-upload stops the upload
  // there instead of at completion. A source whose Verify is a request
  // answers none and is checked at completion only.
  virtual Err CheapVerify(const Context&) { return {}; }
  virtual Err Close() = 0;
};

}  // namespace kavelo::queue
