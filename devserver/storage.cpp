// The storage service: sealed chunks come in as blocks (one chunk, its index
// in the block identifier) or as parts (1 to 8 consecutive chunks), to an
// address whose token the server handed out with a ticket. Bodies are
// streamed to temporary files chunk by chunk and put into place only when
// the whole body has arrived with the right length.
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "devserver/app.h"
#include "devserver/path_text.h"
#include "platform/fs.h"

namespace kavelo::devserver {

namespace {

using Reader = httplib::ContentReader;

// Writes a body into one temporary file per sealed chunk, with a small
// buffer, so that a request holds no more than that buffer in memory.
class ChunkSplitter {
 public:
  ChunkSplitter(Store& store, int64_t first, int64_t count) : store_(store), first_(first), count_(count) {
    buf_.reserve(kBuf);
  }
  ~ChunkSplitter() {
    Close();
    if (!kept_) {
      std::error_code ec;
      for (const auto& c : done_) std::filesystem::remove(c.temp, ec);
      if (!cur_path_.empty()) std::filesystem::remove(cur_path_, ec);
    }
  }

  // False when the body is longer than the address allows or a write fails.
  bool Add(const char* data, size_t n) {
    while (n > 0) {
      if (!file_ && !OpenNext()) return false;
      int64_t room = kSealedChunkSize - cur_size_;
      if (room <= 0) {
        // This chunk is full; the bytes belong to the next one.
        if (!Finish()) return false;
        continue;
      }
      size_t take = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(n)));
      buf_.insert(buf_.end(), data, data + take);
      cur_size_ += static_cast<int64_t>(take);
      data += take;
      n -= take;
      if (buf_.size() >= kBuf && !Flush()) return false;
    }
    return true;
  }

  // Ends the body; the chunks received, or nullopt when there are not
  // exactly count chunks with every one but the file's last one full.
  std::optional<std::vector<ReceivedChunk>> End(bool part_holds_last) {
    if (file_ && !Finish()) return std::nullopt;
    if (static_cast<int64_t>(done_.size()) != count_) return std::nullopt;
    for (size_t i = 0; i < done_.size(); ++i) {
      bool last = i + 1 == done_.size();
      int64_t size = done_[i].size;
      if (last && part_holds_last) {
        if (size < kTagSize || size > kSealedChunkSize) return std::nullopt;
      } else if (size != kSealedChunkSize) {
        return std::nullopt;
      }
    }
    return done_;
  }
  void Keep() { kept_ = true; }
  bool Failed() const { return failed_; }

 private:
  static constexpr size_t kBuf = 256 * 1024;

  bool OpenNext() {
    if (static_cast<int64_t>(done_.size()) >= count_) return false;  // more bytes than chunks
    cur_path_ = store_.NewTempPath();
    cur_size_ = 0;
    // Temporary names are new each time, so the file starts empty.
    auto f = platform::AppendFile::Open(PathText(cur_path_), 0600);
    if (!f) {
      failed_ = true;
      return false;
    }
    file_ = std::move(*f);
    return true;
  }
  bool Flush() {
    if (!buf_.empty() && !file_->Write(AsBytes(std::string_view(buf_.data(), buf_.size())))) {
      failed_ = true;
      return false;
    }
    buf_.clear();
    return true;
  }
  bool Finish() {
    bool ok = Flush();
    Close();
    done_.push_back(ReceivedChunk{first_ + static_cast<int64_t>(done_.size()), cur_size_, cur_path_});
    cur_path_.clear();
    return ok;
  }
  void Close() {
    if (file_) {
      if (file_->Close()) failed_ = true;
      file_.reset();
    }
  }

  Store& store_;
  int64_t first_, count_;
  std::vector<char> buf_;
  std::vector<ReceivedChunk> done_;
  std::filesystem::path cur_path_;
  std::unique_ptr<platform::AppendFile> file_;
  int64_t cur_size_ = 0;
  bool kept_ = false;
  bool failed_ = false;
};

void SendStorageError(httplib::Response& res, int status, std::string_view code) { SendError(res, status, code); }

}  // namespace

void Server::Impl::StorageRoutes() {
  // One handler for both kinds; part is -1 for a block.
  auto put = [this](const httplib::Request& req, httplib::Response& res, const Reader& reader, bool is_part) {
    FaultPlan::Decision d = faults->Storage();
    if (d.delay && !Wait(faults->config().delay_for)) {
      DrainBody(req, reader);
      return SendBusy(res, 503, "stopping", faults->config().retry_after_seconds);
    }
    if (d.fault == Fault::k503) {
      DrainBody(req, reader);
      return SendBusy(res, 503, "server_busy", faults->config().retry_after_seconds);
    }
    if (d.fault == Fault::k403) {
      DrainBody(req, reader);
      return SendStorageError(res, 403, "forbidden");
    }
    if (d.fault == Fault::kDrop) {
      uint64_t len = req.has_header("Content-Length") ? ContentLength(req) : 0;
      uint64_t seen = 0;
      if (HasBody(req))
        (void)reader([&](const char*, size_t n) {
          seen += n;
          return seen < len / 2;
        });
      platform::HttpServer::ResetThisConnection();
      res.status = 500;
      res.set_header("Connection", "close");
      return;
    }

    // Which chunks this address may write, and how long they may be.
    std::string box_id = req.matches[1];
    std::string file_id = req.matches[2];
    int64_t first = 0, count = 0;
    bool holds_last = false;
    {
      auto lock = store->Lock();
      auto grant = store->FindGrant(Sha256Hex(req.get_param_value("sig")));
      if (!grant) {
        DrainBody(req, reader);
        return SendInternal(res, opts.logger, grant.error());
      }
      Time now = Now();
      bool valid = *grant && (*grant)->box_id == box_id && (*grant)->file_id == file_id && (*grant)->expires_at > now;
      std::optional<FileRecord> file;
      if (valid) {
        auto b = store->FindBox(box_id);
        auto f = store->FindFile(box_id, file_id);
        if (!b || !f) {
          DrainBody(req, reader);
          return SendInternal(res, opts.logger, !b ? b.error() : f.error());
        }
        valid = *b && EffectiveStatus(**b, now) == "open" && *f && !(*f)->complete;
        if (valid) file = **f;
      }
      if (valid && is_part) {
        int64_t part = -1;
        std::string digits = req.matches[3];
        std::from_chars(digits.data(), digits.data() + digits.size(), part);
        valid = (*grant)->part == part && part >= 0 && part < PartCount(*file);
        if (valid) {
          PartRange r = PartChunks(*file, part);
          first = r.first;
          count = r.end - r.first;
        }
      } else if (valid) {
        valid = (*grant)->part == -1 && file->mode == "blocks";
        if (valid) {
          auto index = ParseBlockID(req.get_param_value("blockid"));
          if (!index || *index >= file->chunks) {
            DrainBody(req, reader);
            return SendStorageError(res, 400, "invalid_block_id");
          }
          first = *index;
          count = 1;
        }
      }
      if (!valid) {
        // Unknown, expired or foreign token, or a file that takes no uploads.
        DrainBody(req, reader);
        return SendStorageError(res, 403, "forbidden");
      }
      holds_last = first + count == file->chunks;
    }

    int64_t max_len = count * kSealedChunkSize;
    if (req.has_header("Content-Length")) {
      int64_t len = static_cast<int64_t>(ContentLength(req));
      int64_t min_len = holds_last ? (count - 1) * kSealedChunkSize + kTagSize : max_len;
      if (len < min_len || len > max_len) {
        // Bodies up to the largest part are read away, so that the
        // connection stays usable; anything larger closes it.
        DrainBody(req, reader);
        return SendStorageError(res, 400, "invalid_length");
      }
    }
    ChunkSplitter split(*store, first, count);
    bool over = false;
    bool read = !HasBody(req) || reader([&](const char* data, size_t n) {
      if (!split.Add(data, n)) {
        over = !split.Failed();
        return false;
      }
      return true;
    });
    if (split.Failed()) return SendInternal(res, opts.logger, errors::New("opslag: blok schrijven mislukt"));
    if (over) {
      res.set_header("Connection", "close");
      return SendStorageError(res, 400, "invalid_length");
    }
    if (!read) return SendStorageError(res, 400, "invalid_body");
    auto chunks = split.End(holds_last);
    if (!chunks) return SendStorageError(res, 400, "invalid_length");

    auto lock = store->Lock();
    // The file may have been completed or removed while the body came in.
    auto f = store->FindFile(box_id, file_id);
    if (!f) return SendInternal(res, opts.logger, f.error());
    if (!*f || (*f)->complete) return SendStorageError(res, 403, "forbidden");
    if (Err e = store->CommitChunks(box_id, file_id, *chunks)) return SendInternal(res, opts.logger, e);
    split.Keep();
    res.status = 201;
  };

  http.Put(R"(/storage/([^/]+)/([^/]+)/blocks)",
           [put](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
             put(req, res, reader, false);
           });
  http.Put(R"(/storage/([^/]+)/([^/]+)/parts/(\d{1,9}))",
           [put](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
             put(req, res, reader, true);
           });
}

}  // namespace kavelo::devserver
