/*
 * Describes drive items through Graph and reads byte ranges of them from storage. ReadAt gets a
 * download address from url, which takes it from cache_ or has lookup ask Graph and compare size
 * and tag with the expected item; the bytes are then fetched from that address without passing a
 * token. Item and lookup both go through getItem, which holds one of the slots for its whole retry
 * loop, while byte reads hold none. mu_ guards the cache and the rejection callback and is not
 * held during a request.
 */
#include "graph/drive.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "graph/content_range.h"

namespace kavelo::graph {
namespace {

constexpr int kItemSlots = 4;
// Up to this value every integer is exact in a double. itemFrom refuses larger sizes.
constexpr int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// A JSON number that is a plain decimal integer ("-0" reads as 0).
std::optional<int64_t> DecimalInteger(std::string_view raw) {
  bool negative = raw.starts_with('-');
  std::string_view digits = negative ? raw.substr(1) : raw;
  // Eighteen digits stay below 2^63, so the loop needs no overflow check. Forms such as "1e3",
  // "1.0" or "+5" fail there on their first non-digit.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

std::optional<int64_t> ParseContentLength(const http::Response& r) {
  if (!r.headers.Has("Content-Length")) return std::nullopt;
  std::string v = r.headers.Get("Content-Length");
  auto n = DecimalInteger(v);
  // The test on the text catches "-0", which DecimalInteger reads as 0.
  if (!n || *n < 0 || v.starts_with('-')) return std::nullopt;
  return n;
}

// Waits for a free item slot, or for the end of the context.
class Slots {
 public:
  explicit Slots(int n) : free_(n) {}

  Err Acquire(const Context& ctx) {
    {
      std::lock_guard lock(mu_);
      if (free_ > 0) {
        --free_;
        return {};
      }
    }
    // Registered without holding mu_: the callback takes it, and runs at
    // once on this thread when the context has already ended.
    auto reg = ctx.OnDone([this] {
      // Taking mu_ keeps this wake-up from falling between a waiter's ctx.Err() check and its
      // wait, where it would be lost. All waiters are woken because notify_one could pick one
      // whose own context is still running.
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    // The slot is tested before the context, so a waiter woken by Release takes the slot even if
    // its context has ended meanwhile. Returning the error there would use up the single
    // notify_one and could leave another waiter asleep beside a free slot.
    while (free_ == 0) {
      if (Err e = ctx.Err()) return e;
      cv_.wait(lock);
    }
    --free_;
    return {};
  }

  void Release() {
    std::lock_guard lock(mu_);
    ++free_;
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

struct DownloadURL {
  std::string value;
  Time fetched{};
};

std::string UrlKey(std::string_view drive_id, std::string_view item_id) {
  std::string k(drive_id);
  // The separator keeps pairs apart: without it "ab" + "c" and "a" + "bc" would share a cache
  // entry. validID admits no NUL, so it cannot occur inside a valid ID.
  k += '\0';
  k += item_id;
  return k;
}

class drive : public Drive {
 public:
  drive(TokenSource tokens, std::shared_ptr<http::Client> hc, Tuning tuning, Clock clock)
      : tokens_(std::move(tokens)), hc_(client(std::move(hc))), tuning_(tuning), clock_(std::move(clock)),
        slots_(kItemSlots) {}

  void SetRejected(RejectedFunc cb) {
    std::lock_guard lock(mu_);
    rejected_ = std::move(cb);
  }

  Result<graph::Item> Item(const Context& ctx, std::string_view drive_id, std::string_view item_id) override {
    http::Response resp =
        TRY(getItem(ctx, drive_id, item_id, "?$select=id,name,size,file,folder,eTag,cTag,lastModifiedDateTime"));
    if (resp.status != 200) {
      discard(resp);
      return statusError(resp.status);
    }
    auto obj = readJSON(resp);
    if (!obj) return NewError(KindUnexpected, 200);
    auto item = itemFrom(*obj);
    if (!item) return NewError(KindUnexpected, 200);
    return *item;
  }

  Err ReadAt(const Context& ctx, std::string_view drive_id, std::string_view item_id, const graph::Item& expected,
             std::span<uint8_t> buffer, int64_t offset) override {
    const auto length = static_cast<int64_t>(buffer.size());
    // Subtracting avoids an overflow in offset + length. With size 1000 and offset 900, a length
    // of 100 passes and 101 is refused; a range outside the expected item counts as a changed
    // file.
    if (offset < 0 || offset > expected.size || length > expected.size - offset) return ErrFileChanged;
    // An empty range cannot be written in the header: offset 0 would give "bytes=0--1".
    if (buffer.empty()) return {};
    const std::string range = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
    const bool whole_file = offset == 0 && length == expected.size;

    int attempts = 0;
    bool renewed = false;
    for (;;) {
      DownloadURL u = TRY(url(ctx, drive_id, item_id, expected));

      // The body goes straight into the caller's buffer; one byte more than
      // asked for is enough to know the answer is too long.
      size_t filled = 0;
      // These start afresh in each round, so a repeated request overwrites the buffer from its
      // beginning instead of continuing a half body.
      bool overlong = false;
      PlainBody body;
      body.max_bytes = buffer.size();
      body.sink = [&](ByteView piece) {
        // With a buffer of 100 bytes, 96 filled and a piece of 10, take is 4 and the answer is
        // marked overlong.
        size_t take = std::min(piece.size(), buffer.size() - filled);
        std::copy_n(piece.data(), take, buffer.data() + filled);
        filled += take;
        if (take < piece.size()) {
          overlong = true;
          return false;
        }
        return true;
      };
      // The sink may have written to the buffer before the status is looked at, so the contents
      // count only when ReadAt returns no error.
      auto fetched = fetchPlain(ctx, *hc_, u.value, range, std::move(body));

      std::optional<http::Response> resp;
      if (!fetched) {
        if (KindOf(fetched.error()) != KindTransient) return fetched.error();
      } else {
        resp = std::move(*fetched);
        int status = resp->status;
        bool read_body = false;
        if (status == 206) {
          if (!rangeOK(*resp, offset, length, expected.size)) return ErrFileChanged;
          read_body = true;
        } else if (status == 200) {
          // A 200 carries the file from byte 0, so it fits only when the whole file was asked for.
          if (!whole_file) return ErrRangeIgnored;
          read_body = true;
        } else if (status == 401 || status == 403 || status == 404) {
          // The first refusal drops the address and goes round again without a wait or a counted
          // attempt. A second one means that a renewed address did not help, and the item is
          // reported as not found, with the real status kept beside it.
          if (renewed) return NewError(KindNotFound, status);
          renewed = true;
          forget(drive_id, item_id, u);
          continue;
        } else if (status == 416) {
          return ErrFileChanged;
        } else if (!busyStatus(status)) {
          return NewError(KindUnexpected, status);
        }
        if (read_body) {
          auto announced = ParseContentLength(*resp);
          if (announced && *announced != length) return ErrFileChanged;
          if (overlong) return ErrFileChanged;
          if (filled == buffer.size()) return {};
          // A short body: the connection ended early, so try again.
          if (Err e = ctx.Err()) return e;
          // Dropped so that a short body is handled like a broken connection: wait sees no
          // response, and the final error carries status 0 instead of 206.
          resp.reset();
        }
      }

      ++attempts;
      Duration d = tuning_.wait(resp ? &*resp : nullptr, attempts, clock_());
      int last_status = resp ? resp->status : 0;
      discard(resp);
      if (attempts >= tuning_.attempts) return NewError(KindTransient, last_status);
      TRY(sleep(ctx, d));
    }
  }

 private:
  // A Graph item request under one of the slots, with its retries. Returns
  // every answer that is not busy, for the caller to read.
  Result<http::Response> getItem(const Context& ctx, std::string_view drive_id, std::string_view item_id,
                                 std::string_view query) {
    if (!validID(drive_id) || !validID(item_id)) return ErrInvalidItemID;
    std::string address = std::string(kGraphBase) + "/drives/" + escapeSegment(drive_id) + "/items/" +
                          escapeSegment(item_id) + std::string(query);
    TRY(slots_.Acquire(ctx));
    // Declared only after Acquire succeeded, so a failed wait gives nothing back. From here on the
    // destructor frees the slot on each way out, including the early returns inside TRY.
    struct Release {
      Slots& s;
      ~Release() { s.Release(); }
    } release{slots_};

    bool token_renewed = false;
    for (int attempt = 1;; ++attempt) {
      auto called = call(ctx, *hc_, tokens_, "GET", address, "", "");
      std::optional<http::Response> resp;
      if (!called) {
        if (KindOf(called.error()) != KindTransient) return called.error();
      } else {
        if (called->response.status == 401 && !token_renewed) {
          token_renewed = true;
          discard(called->response);
          RejectedFunc cb;
          {
            // The callback is copied under the lock and called outside it, so it may itself reach
            // code that takes mu_. It still runs while this request holds its slot.
            std::lock_guard lock(mu_);
            cb = rejected_;
          }
          if (cb) cb(called->token);
          --attempt;  // the repetition is not an attempt
          continue;
        }
        if (!busyStatus(called->response.status)) return std::move(called->response);
        resp = std::move(called->response);
      }
      Duration d = tuning_.wait(resp ? &*resp : nullptr, attempt, clock_());
      int last_status = resp ? resp->status : 0;
      discard(resp);
      if (attempt >= tuning_.attempts) return NewError(KindTransient, last_status);
      TRY(sleep(ctx, d));
    }
  }

  Result<DownloadURL> lookup(const Context& ctx, std::string_view drive_id, std::string_view item_id,
                             const graph::Item& expected) {
    http::Response resp = TRY(getItem(ctx, drive_id, item_id, ""));
    if (resp.status != 200) {
      discard(resp);
      return statusError(resp.status);
    }
    auto obj = readJSON(resp);
    if (!obj) return NewError(KindTransient, 200);
    auto item = itemFrom(*obj);
    if (!item || item->is_folder) return NewError(KindNotFound, 200);
    // This pins the read to the offered version: no address is handed out for an item whose size
    // or tag has moved on.
    if (item->size != expected.size || item->tag != expected.tag) return ErrFileChanged;
    std::string address = text(*obj, "@microsoft.graph.downloadUrl");
    if (!isDownloadURL(address)) return NewError(KindUnexpected, 200);
    return DownloadURL{address, clock_()};
  }

  Result<DownloadURL> url(const Context& ctx, std::string_view drive_id, std::string_view item_id,
                          const graph::Item& expected) {
    std::string key = UrlKey(drive_id, item_id);
    {
      // The lock ends with this block and is not held during the lookup. Two reads that both miss
      // may therefore both ask Graph; the later one overwrites the entry, and each goes on with
      // its own address.
      std::lock_guard lock(mu_);
      auto it = cache_.find(key);
      if (it != cache_.end() && clock_() - it->second.fetched < tuning_.url_max_age) return it->second;
    }
    DownloadURL u = TRY(lookup(ctx, drive_id, item_id, expected));
    std::lock_guard lock(mu_);
    cache_[key] = u;
    return u;
  }

  // Drops the cached address only if it is still this one (a newer address
  // stored by another read stays).
  void forget(std::string_view drive_id, std::string_view item_id, const DownloadURL& u) {
    std::lock_guard lock(mu_);
    auto it = cache_.find(UrlKey(drive_id, item_id));
    // The time is compared too, so the same address text fetched again later counts as newer and
    // stays.
    if (it != cache_.end() && it->second.value == u.value && it->second.fetched == u.fetched) cache_.erase(it);
  }

  TokenSource tokens_;
  std::shared_ptr<http::Client> hc_;
  Tuning tuning_;
  Clock clock_;
  Slots slots_;
  std::mutex mu_;
  std::map<std::string, DownloadURL> cache_;
  RejectedFunc rejected_;
};

}  // namespace

std::shared_ptr<Drive> NewDrive(TokenSource tokens, std::shared_ptr<http::Client> hc, Tuning tuning, Clock clock) {
  if (!clock) clock = SystemNow;
  return std::make_shared<drive>(std::move(tokens), std::move(hc), tuning, std::move(clock));
}

void OnRejected(Drive* d, RejectedFunc callback) {
  // A null pointer or another implementation of Drive makes the cast null, and the callback is
  // then dropped silently.
  if (auto* mine = dynamic_cast<drive*>(d)) mine->SetRejected(std::move(callback));
}

bool validID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    // Neither '/', '.' nor '%' is admitted, so an ID stays one segment of the request path.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string tagOf(const RawObject& object) {
  // cTag goes first because Graph changes it with the content, while eTag also changes with
  // metadata such as a rename. The prefixes keep equal texts from different fields from matching.
  if (std::string c = text(object, "cTag"); !c.empty()) return "c:" + c;
  if (std::string e = text(object, "eTag"); !e.empty()) return "e:" + e;
  return "m:" + text(object, "lastModifiedDateTime");
}

std::optional<graph::Item> itemFrom(const RawObject& object) {
  auto isObject = [&](std::string_view name) -> const std::string* {
    auto it = object.find(name);
    return (it != object.end() && it->second.starts_with('{')) ? &it->second : nullptr;
  };
  graph::Item item;
  item.name = text(object, "name");
  // Folders leave before the checks on file, size and name, which apply to files alone.
  if (isObject("folder")) {
    item.is_folder = true;
    return item;
  }
  const std::string* file = isObject("file");
  auto size_it = object.find("size");
  if (!file || size_it == object.end() || item.name.empty()) return std::nullopt;
  auto size = DecimalInteger(size_it->second);
  if (!size || *size < 0 || *size > kMaxSafeInteger) return std::nullopt;
  item.size = *size;
  // The media type and the date are optional: if unreadable they keep their defaults and the item
  // is still returned.
  if (auto f = ParseRawObject(*file)) item.type = text(*f, "mimeType");
  if (auto t = ParseRFC3339(text(object, "lastModifiedDateTime"))) item.modified = *t;
  item.tag = tagOf(object);
  return item;
}

bool rangeOK(const http::Response& response, int64_t offset, int64_t length, int64_t size) {
  if (!response.headers.Has("Content-Range")) return true;
  // A header of another form says nothing about the range and is let pass;
  // the body's length is still checked against what was asked for.
  auto range = ParseContentRange(response.headers.Get("Content-Range"));
  if (!range) return true;
  if (range->last < range->first) return false;
  // last is inclusive: offset 900 and length 100 must come back as 900-999, and 999 + 1 equals 900
  // + 100.
  if (range->first != offset || range->last + 1 != offset + length) return false;
  return !range->total || *range->total == size;
}

}  // namespace kavelo::graph
