// Job files: one append-only journal per upload job, "<fileId>.job" in the
// queue directory. The first line is the Header; every later line is a
// record: a chunk sealed for upload with its fingerprint (written before the
// chunk is sent), or a change of state. Lines are compact JSON ended by a
// line feed; bytes after the last line feed are a line torn by a crash and
// are cut off when the file is next opened for appending.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "queue/header.h"

namespace kavelo::queue {

namespace posix {
class AppendFile;
}

// What one job file says.
struct Loaded {
  Header header;
  std::map<int64_t, std::string> sent;  // chunk index to fingerprint
  std::string state;                    // "paused", "failed" or empty
  std::string code;                     // with "failed": the code of the last failure record
  bool damaged = false;
};

struct Parsed {
  Loaded loaded;
  size_t valid_length = 0;  // up to and including the last line feed
};

// Reads a job file's content. ErrNoHeaderLine when there is no line feed at
// all; ErrBadHeaderLine when the first line is not a valid header. Bad
// record lines mark the job damaged.
Result<Parsed> Parse(std::string_view content);

// An open job file. Appends are serialised by its own lock; every append is
// one write of a whole line, forced to disk before it returns.
class JobFile {
 public:
  ~JobFile();
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;

  // Writes one record: a chunk record (index and fingerprint) or a state
  // record (state, and code with "failed"). Empty texts are left out.
  // With `wanted`, it is asked under the file's lock first, and nothing is
  // written (errors::Canceled) when it says no: so a record another thread
  // appends after making it say no is always the last one.
  Err Append(std::optional<int64_t> index, std::string_view fingerprint, std::string_view state, std::string_view code,
             const std::function<bool()>& wanted = nullptr);
  // Closes the file; later appends fail with ErrJobFileClosed.
  Err Close();

  const std::string& path() const { return path_; }

 private:
  friend Result<std::unique_ptr<JobFile>> OpenJobFile(const std::string& dir, const std::string& file_id);
  JobFile(std::string path, std::unique_ptr<posix::AppendFile> f);

  std::mutex mu_;
  std::string path_;
  std::unique_ptr<posix::AppendFile> f_;  // null once closed
};

// The path of a job's file in dir.
std::string JobFilePath(const std::string& dir, const std::string& file_id);

// Makes the job file with a durable header line (a temporary file is
// written, forced to disk and renamed into place) and opens it.
Result<std::unique_ptr<JobFile>> CreateJobFile(const std::string& dir, const Header& h);
// Opens an existing job file for appending, cutting off a torn last line.
Result<std::unique_ptr<JobFile>> OpenJobFile(const std::string& dir, const std::string& file_id);

// Deletes a job file; one that is already gone is no error.
Err RemoveJobFile(const std::string& dir, const std::string& file_id);

struct DirJobs {
  std::vector<Loaded> jobs;           // oldest AddedAt first
  std::vector<std::string> unusable;  // names of job files that could not be used
};

// Reads every job file of dir. A missing directory gives no jobs. Only names
// "<fileId>.job" are looked at; nothing is ever deleted here.
Result<DirJobs> LoadDir(const std::string& dir);

}  // namespace kavelo::queue
