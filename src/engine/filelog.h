// The program's structured log as a small set of rotating files in the data
// directory: logs/kavelo.log (current) and kavelo.log.1 (newest) to
// kavelo.log.4 (oldest), at most 1 MiB each, so that support can read what
// happened without the log ever growing without bound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/log.h"
#include "base/result.h"

namespace kavelo::platform {
class AppendFile;
}

namespace kavelo::engine {

inline constexpr int64_t kLogFileLimit = 1 << 20;  // bytes per file
inline constexpr int kLogFiles = 5;                // the current file and four older ones

// Writes whole records to logs/kavelo.log and rotates before a record that
// would take the file past the limit. Records never interleave and a file
// is never split inside a record. Safe for use from any thread.
class RotatingWriter {
 public:
  // Opens (continues or creates, 0600) kavelo.log in dir, which must exist.
  static Result<std::unique_ptr<RotatingWriter>> Open(const std::string& dir);
  ~RotatingWriter();

  // Writes one record. After Close: platform::ErrClosed, and no file is made.
  Result<size_t> Write(ByteView record);
  // Closes the current file; later writes fail.
  Err Close();

 private:
  explicit RotatingWriter(std::string dir);
  Err openLocked();
  Err rotateLocked();

  std::mutex mu_;
  std::string dir_;
  std::unique_ptr<platform::AppendFile> f_;
  int64_t size_ = 0;
  bool closed_ = false;
};

struct FileLogger {
  Logger logger;                // level INFO, JSON lines
  std::function<void()> close;  // closes the writer; later records are dropped
};

// Makes <data_dir>/logs (0700, with parents) and opens the current file.
// Failures: "map voor het logboek maken: %w", "logboek openen: %w".
Result<FileLogger> NewFileLogger(const std::string& data_dir);

}  // namespace kavelo::engine
