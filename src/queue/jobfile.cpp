/*
 * Replays the journal of an upload job into a Loaded and adds records to it. Parse does the replay
 * and also measures how far the content is made of whole lines; OpenJobFile hands that length to
 * the append handle, so new records start on a line of their own. CreateJobFile places the header
 * line and then goes through OpenJobFile, while LoadDir parses a folder's job files without
 * opening them for appending. Append and Close share one lock and the handle, which is null once
 * closed.
 */
#include "queue/jobfile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "crypto/keys.h"
#include "platform/fs.h"
#include "platform/sys_error.h"
#include "queue/errors.h"
#include "queue/posix_file.h"

namespace kavelo::queue {

namespace {

// A job file is at most a header and one short record per 4 MiB chunk; this
// bound only keeps a foreign huge file from being read into memory.
constexpr size_t kMaxJobFileBytes = size_t{256} << 20;

bool OnlyWhiteSpace(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Applies one record line; false when the line marks the job damaged.
bool ApplyRecord(std::string_view line, Loaded& l) {
  auto parsed = json::Parse(line);
  if (!parsed) return false;
  json::ObjectReader r(*parsed, "record");
  // A missing or null index makes this a state record; an index that is there but no integer, such
  // as the text "0", marks damage instead.
  const json::Value* index = r.Raw("i");
  bool has_index = index != nullptr && !index->is_null();
  std::string fp = r.OptString("fp");
  std::string state = r.OptString("state");
  std::string code = r.OptString("code");
  int64_t i = 0;
  if (has_index) {
    auto v = json::ToInt64(*index);
    if (!v) return false;
    i = *v;
  }
  if (!r.ok()) return false;
  if (has_index) {
    // With 3 chunks the indexes 0 to 2 pass and 3 does not.
    if (i < 0 || i >= l.header.chunks || fp.size() != 32) return false;
    // emplace keeps the first fingerprint: the same pair again is harmless, another fingerprint
    // for that index returns false and changes nothing.
    auto [it, added] = l.sent.emplace(i, fp);
    return added || it->second == fp;
  }
  // The last state record wins, code included: "failed" with "server" followed by "paused" leaves
  // an empty code.
  if (state == "paused" || state == "failed") {
    l.state = state;
    l.code = code;
    return true;
  }
  if (state == "queued") {
    l.state.clear();
    l.code.clear();
    return true;
  }
  return false;
}

// The length test comes first because substr(36) throws on a shorter name; 36 characters plus
// ".job" make 40.
bool JobFileName(std::string_view name) {
  constexpr std::string_view kExt = ".job";
  return name.size() == 36 + kExt.size() && name.substr(36) == kExt && kavelocrypto::ValidID(name.substr(0, 36));
}

}  // namespace

Result<Parsed> Parse(std::string_view content) {
  // For "H\nA\nB" the last line feed is at 3: body becomes "H\nA", valid_length 4, and the torn
  // "B" is not parsed.
  size_t last = content.rfind('\n');
  if (last == std::string_view::npos) return ErrNoHeaderLine;
  std::string_view body = content.substr(0, last);
  size_t eol = body.find('\n');
  std::string_view first = body.substr(0, eol);
  auto header = DecodeHeader(first);
  if (!header || !ValidHeader(*header)) return ErrBadHeaderLine;
  Parsed p;
  p.loaded.header = std::move(*header);
  p.valid_length = last + 1;
  // With a header alone eol is already npos and the loop is skipped; on the last line substr with
  // npos takes the rest.
  while (eol != std::string_view::npos) {
    body.remove_prefix(eol + 1);
    eol = body.find('\n');
    std::string_view line = body.substr(0, eol);
    if (OnlyWhiteSpace(line)) continue;
    // Damage does not stop the replay: good records further down still count.
    if (!ApplyRecord(line, p.loaded)) p.loaded.damaged = true;
  }
  return p;
}

JobFile::JobFile(std::string path, std::unique_ptr<posix::AppendFile> f) : path_(std::move(path)), f_(std::move(f)) {}

// Defined here because the unique_ptr needs the complete AppendFile to delete it, and the header
// only declares that class.
JobFile::~JobFile() = default;

Err JobFile::Append(std::optional<int64_t> index, std::string_view fingerprint, std::string_view state,
                    std::string_view code, const std::function<bool()>& wanted) {
  json::Value v = json::Value::object();
  if (index) v["i"] = *index;
  if (!fingerprint.empty()) v["fp"] = fingerprint;
  if (!state.empty()) v["state"] = state;
  if (!code.empty()) v["code"] = code;
  // The line feed goes out in the same write, since Parse takes a last line without one as torn.
  std::string line = json::Write(v) + "\n";
  std::lock_guard lock(mu_);
  if (!f_) return ErrJobFileClosed;
  // Runs with mu_ held, so wanted must not call Append or Close on this object: the mutex is not
  // recursive.
  if (wanted && !wanted()) return errors::Canceled;
  if (Err err = f_->AppendDurably(line)) {
    // Tell a failed write from a failed flush: both texts are the system's.
    const auto* se = errors::As<platform::SysError>(err);
    if (se && se->op() == "fsync") return errors::Wrap("jobbestand vastleggen: %w", err);
    return errors::Wrap("jobbestand schrijven: %w", err);
  }
  return {};
}

Err JobFile::Close() {
  std::lock_guard lock(mu_);
  if (!f_) return ErrJobFileClosed;
  Err err = f_->Close();
  // Dropped even when closing failed, so a second Close gives ErrJobFileClosed.
  f_.reset();
  return err;
}

namespace {

// The program's paths are UTF-8. std::filesystem in the Windows build reads
// a plain std::string in the ANSI code page and writes one back as UTF-8,
// so a queue folder in a profile named "Zoë" would be neither found nor
// named right; the UTF-8 forms are the same on both systems.
std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string Utf8(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

std::string JobFilePath(const std::string& dir, const std::string& file_id) {
  return Utf8(FsPath(dir) / (file_id + ".job"));
}

Result<std::unique_ptr<JobFile>> CreateJobFile(const std::string& dir, const Header& h) {
  // Comes before MakeDirs, so a refused header leaves no folder behind.
  if (!ValidHeader(h)) return ErrInvalidJob;
  if (Err err = platform::MakeDirs(dir, 0700)) return errors::Wrap("map van de wachtrij maken: %w", err);
  std::string line = EncodeHeader(h) + "\n";
  // A name starting with ".tmp-" does not pass JobFileName, so LoadDir skips a temporary file left
  // by a crash.
  Err err = platform::WriteFileAtomic(JobFilePath(dir, h.file_id), AsBytes(line), ".tmp-", 0600);
  if (err) {
    const auto* ae = errors::As<platform::AtomicWriteError>(err);
    if (!ae) return errors::Wrap("jobbestand schrijven: %w", err);
    switch (ae->step()) {
      case platform::WriteStep::kWrite:
        return errors::Wrap("jobbestand schrijven: %w", err);
      case platform::WriteStep::kPlace:
        return errors::Wrap("jobbestand plaatsen: %w", err);
      case platform::WriteStep::kSyncDir:
        // The file is in place with its durable header; only the directory
        // entry was not forced, which a job file does not need.
        break;
    }
  }
  return OpenJobFile(dir, h.file_id);
}

Result<std::unique_ptr<JobFile>> OpenJobFile(const std::string& dir, const std::string& file_id) {
  std::string path = JobFilePath(dir, file_id);
  auto content = platform::ReadFile(path, kMaxJobFileBytes);
  if (!content) return errors::Wrap("jobbestand lezen: %w", content.error());
  // Parse's own error goes out unwrapped, and the file has not been changed at that point.
  Parsed p = TRY(Parse(*content));
  // Without the cut to valid_length the next record would be glued to the torn piece and both
  // would be unreadable.
  auto f = posix::AppendFile::Open(path, static_cast<int64_t>(p.valid_length));
  if (!f) {
    const auto* se = errors::As<platform::SysError>(f.error());
    if (se && se->op() == "truncate") return errors::Wrap("jobbestand herstellen: %w", f.error());
    return errors::Wrap("jobbestand openen: %w", f.error());
  }
  // The constructor is private, which make_unique cannot reach.
  return std::unique_ptr<JobFile>(new JobFile(path, std::move(*f)));
}

Err RemoveJobFile(const std::string& dir, const std::string& file_id) {
  return platform::Remove(JobFilePath(dir, file_id));
}

Result<DirJobs> LoadDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(FsPath(dir), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return DirJobs{};
    return errors::Wrap("wachtrij lezen: %w", platform::NewSysError("opendir", dir, ec.value()));
  }
  DirJobs out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return errors::Wrap("wachtrij lezen: %w", platform::NewSysError("readdir", dir, ec.value()));
    std::string name = Utf8(it->path().filename());
    if (!JobFileName(name)) continue;
    std::error_code dec;
    if (it->is_directory(dec)) continue;
    auto content = platform::ReadFile(Utf8(it->path()), kMaxJobFileBytes);
    if (!content) {
      out.unusable.push_back(name);
      continue;
    }
    auto p = Parse(*content);
    // A job listed under an id other than its file name could not be found again through
    // JobFilePath.
    if (!p || p->loaded.header.file_id != name.substr(0, 36)) {
      out.unusable.push_back(name);
      continue;
    }
    out.jobs.push_back(std::move(p->loaded));
  }
  // Jobs with equal times keep the order in which the directory gave them.
  std::stable_sort(out.jobs.begin(), out.jobs.end(),
                   [](const Loaded& a, const Loaded& b) { return a.header.added_at < b.header.added_at; });
  return out;
}

}  // namespace kavelo::queue
