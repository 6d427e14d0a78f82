#include "engine/filelog.h"

#include "platform/fs.h"
#include "platform/sys_error.h"

namespace kavelo::engine {

namespace {

std::string FileName(int n) { return n == 0 ? "kavelo.log" : "kavelo.log." + std::to_string(n); }

}  // namespace

Result<std::unique_ptr<RotatingWriter>> RotatingWriter::Open(const std::string& dir) {
  std::unique_ptr<RotatingWriter> w(new RotatingWriter(dir));
  std::lock_guard lock(w->mu_);
  TRY(w->openLocked());
  return w;
}

RotatingWriter::RotatingWriter(std::string dir) : dir_(std::move(dir)) {}
RotatingWriter::~RotatingWriter() = default;

Err RotatingWriter::openLocked() {
  auto f = TRY(platform::AppendFile::Open(dir_ + "/" + FileName(0), 0600));
  size_ = TRY(f->Size());
  f_ = std::move(f);
  return {};
}

Err RotatingWriter::rotateLocked() {
  // On Linux a failed close still releases the file, so the old one cannot
  // be kept; the next record opens the current file again.
  Err closed = f_->Close();
  f_.reset();
  if (closed) return closed;
  // Each step may fail harmlessly: a missing older file is normal.
  platform::Remove(dir_ + "/" + FileName(kLogFiles - 1)).Ignore();
  for (int n = kLogFiles - 2; n >= 0; --n)
    platform::Rename(dir_ + "/" + FileName(n), dir_ + "/" + FileName(n + 1)).Ignore();
  return openLocked();
}

Result<size_t> RotatingWriter::Write(ByteView record) {
  std::lock_guard lock(mu_);
  if (closed_) return platform::ErrClosed;
  // A rotation whose new file could not be opened left no file; the next
  // record tries again, so that one passing failure does not end the log.
  if (!f_) TRY(openLocked());
  if (size_ > 0 && size_ + static_cast<int64_t>(record.size()) > kLogFileLimit) TRY(rotateLocked());
  auto n = f_->Write(record);
  if (!n) {
    // Part of the record may have gone out; count what the file holds.
    if (auto s = f_->Size()) size_ = *s;
    return n.error();
  }
  size_ += static_cast<int64_t>(*n);
  return *n;
}

Err RotatingWriter::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (!f_) return {};
  Err e = f_->Close();
  f_.reset();
  return e;
}

Result<FileLogger> NewFileLogger(const std::string& data_dir) {
  std::string dir = data_dir + "/logs";
  if (Err e = platform::MakeDirs(dir, 0700)) return errors::Wrap("map voor het logboek maken: %w", e);
  auto w = RotatingWriter::Open(dir);
  if (!w) return errors::Wrap("logboek openen: %w", w.error());
  std::shared_ptr<RotatingWriter> writer = std::move(*w);
  // A record that cannot be written is dropped: logging never stops the program.
  auto handler = NewJSONLogHandler(
      [writer](std::string_view line) { writer->Write(AsBytes(line)).err().Ignore(); }, LogLevel::Info);
  FileLogger out;
  out.logger = Logger(handler);
  out.close = [writer] { writer->Close().Ignore(); };
  return out;
}

}  // namespace kavelo::engine
