/*
 * Serves an upload from one open handle and keeps the file status taken at opening as the
 * yardstick. LocalSource refuses paths and files it cannot use, then hands handle, status and
 * description to a LocalFile. ReadAt holds reads to the size in that status, while Verify asks the
 * path again. LocalHeader carries the description over into a job header.
 */
#include "queue/local_source.h"

#include "crypto/kavelocrypto.h"
#include "platform/path.h"
#include "queue/errors.h"
#include "queue/posix_file.h"

namespace kavelo::queue {

namespace {

class LocalFile final : public Source {
 public:
  LocalFile(std::string path, std::unique_ptr<posix::ReadFile> f, posix::FileStatus st, SourceInfo info)
      : path_(std::move(path)), f_(std::move(f)), st_(st), info_(std::move(info)) {}

  SourceInfo Info() const override { return info_; }
  bool CheapReads() const override { return true; }

  Err ReadAt(const Context& ctx, std::span<uint8_t> buf, int64_t offset) override {
    TRY(ctx.Err());
    // Subtracting instead of adding offset and length avoids overflow, and the earlier tests keep
    // the difference from going negative. With size 11, 5 bytes at 6 pass and 5 at 7 do not.
    if (offset < 0 || offset > st_.size || static_cast<int64_t>(buf.size()) > st_.size - offset)
      return ErrSourceChanged;
    size_t n = TRY(f_->ReadAt(buf, offset));
    // The range fitted the size at opening, so a short read means the file has shrunk since.
    if (n < buf.size()) return ErrSourceChanged;
    return {};
  }

  Err Verify(const Context& ctx) override {
    TRY(ctx.Err());
    // A path that is gone returns the system's error here, not ErrSourceChanged.
    posix::FileStatus now = TRY(posix::Stat(path_));
    if (now.size != st_.size || now.mtime_ns != st_.mtime_ns || !now.regular) return ErrSourceChanged;
    return {};
  }

  // One stat of the path: a deleted file still reads through the open
  // handle, so only the path tells that it is gone.
  Err CheapVerify(const Context& ctx) override { return Verify(ctx); }

  Err Close() override { return f_->Close(); }

 private:
  std::string path_;
  std::unique_ptr<posix::ReadFile> f_;
  posix::FileStatus st_;
  SourceInfo info_;
};

}  // namespace

Result<std::unique_ptr<Source>> LocalSource(const std::string& path) {
  if (!platform::IsAbsolutePath(path)) return ErrNotAbsolute;
  auto f = TRY(posix::ReadFile::Open(path));
  auto st = f->Status();
  if (!st) {
    Err err = st.error();
    if (Err cerr = f->Close()) err = errors::Join(err, cerr);
    return err;
  }
  if (!st->regular) {
    f->Close().Ignore();  // the file is refused either way
    return ErrNotRegular;
  }
  SourceInfo info;
  size_t sep = path.find_last_of(posix::kPathSeparators);
  info.name = sep == std::string::npos ? path : path.substr(sep + 1);
  info.size = st->size;
  info.type = MediaTypeOf(path);
  info.modified = Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(st->mtime_ns)));
  info.origin = "local";
  return std::unique_ptr<Source>(new LocalFile(path, std::move(f), *st, std::move(info)));
}

Header LocalHeader(const SourceInfo& info, const std::string& path) {
  Header h;
  h.origin = "local";
  h.name = info.name;
  h.size = info.size;
  h.chunks = kavelocrypto::ChunkCount(info.size);
  h.type = info.type;
  // Reverses the conversion in LocalSource, back to nanoseconds since the epoch.
  h.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(info.modified.time_since_epoch()).count();
  h.path = path;
  return h;
}

}  // namespace kavelo::queue
