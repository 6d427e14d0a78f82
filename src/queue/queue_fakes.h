// Test doubles for the queue: storage and server behind the Uploader
// interface, a host that opens local files, and a recorder of events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/error.h"
#include "base/bytes.h"
#include "base/log.h"
#include "core/event.h"
#include "crypto/kavelocrypto.h"
#include "platform/fs.h"
#include "queue/jobfile.h"
#include "queue/local_source.h"
#include "queue/manager.h"

namespace kavelo::queue::testing {

using namespace std::chrono_literals;

// The server, account and box of the queue's tests.
inline constexpr const char* kServer = "https://box.test";
inline constexpr const char* kAccount = "tenant/ann@example.org";
inline constexpr const char* kBox = "7d1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6";

// A box server with storage, in memory. Hooks run before the normal
// behaviour of a call; one that returns an error fails the call with it.
class FakeServer final : public Uploader {
 public:
  struct File {
    int64_t chunks = 0;
    int64_t cipher_size = 0;
    std::map<int64_t, Bytes> stored;
    bool complete = false;
    int registrations = 0;
  };

  std::string mode = "blocks";
  int64_t blocks_per_part = 4;
  // Expiry of tickets and part addresses from the clock below; none when unset.
  std::optional<Duration> expires_in;
  // Part addresses handed out in the ticket itself (parts mode).
  int64_t urls_in_ticket = 0;
  // Expiry of PartURLs answers when it differs from the ticket's.
  std::optional<Duration> part_urls_expire_in;
  // The parts count of the ticket when it is not the one the chunks give.
  std::optional<int64_t> parts_override;
  // How many PartURLs answers leave each of these parts out (-1: every one).
  std::map<int64_t, int> part_urls_left_out;
  Clock now = SystemNow;

  std::function<Err(const Context& ctx, const std::string& file_id)> on_register;
  std::function<Err(const Context& ctx, const std::vector<int64_t>& parts)> on_part_urls;
  std::function<Err(const Context& ctx, int64_t index, const std::string& url_template)> on_put_block;
  std::function<Err(const Context& ctx, int64_t part, const std::string& url)> on_put_part;
  // Runs as each chunk of a part has been read from the body, before the rest.
  std::function<void(int64_t index)> on_part_chunk_read;
  std::function<Err(const Context& ctx, const std::string& file_id)> on_complete;
  // When set, every put that storage accepts is also kept in this folder,
  // one file per put, there whole or not at all (as storage keeps a block or
  // a part), so that a process killed in the middle of an upload leaves what
  // its storage held; LoadStorage reads it into another FakeServer.
  std::string storage_dir;

  // Calls as they came.
  std::vector<std::string> registered;       // file ids
  std::vector<int64_t> blocks_put;           // chunk indexes accepted
  std::vector<std::string> block_templates;  // template of every PutBlock call
  std::vector<int64_t> parts_put;            // part numbers accepted
  std::vector<std::string> part_put_urls;    // address of every PutPartStream call
  std::vector<std::vector<int64_t>> url_requests;
  int completions = 0;

  mutable std::mutex mu;
  std::map<std::string, File> files;

  File Snapshot(const std::string& file_id) const {
    std::lock_guard lock(mu);
    auto it = files.find(file_id);
    return it == files.end() ? File{} : it->second;
  }
  // Puts a chunk into storage as if an earlier run had sent it.
  void Store(const std::string& file_id, int64_t index, Bytes sealed) {
    std::lock_guard lock(mu);
    files[file_id].stored[index] = std::move(sealed);
  }

  Result<api::Ticket> RegisterFile(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                   int64_t chunks, int64_t cipher_size) override {
    (void)box_id;
    TRY(ctx.Err());
    if (on_register)
      if (Err e = on_register(ctx, std::string(file_id))) return e;
    std::lock_guard lock(mu);
    registered.emplace_back(file_id);
    File& f = files[std::string(file_id)];
    f.chunks = chunks;
    f.cipher_size = cipher_size;
    ++f.registrations;
    api::Ticket t;
    if (expires_in) t.expires_at = now() + *expires_in;
    for (const auto& [i, b] : f.stored) t.uploaded_chunks.push_back(i);
    if (mode == "parts") {
      t.upload.mode = "parts";
      t.upload.blocks_per_part = blocks_per_part;
      t.upload.parts = blocks_per_part > 0 ? (chunks + blocks_per_part - 1) / blocks_per_part : 0;
      if (parts_override) t.upload.parts = *parts_override;
      t.upload.complete = f.complete;
      for (int64_t p = 0; p < std::min(urls_in_ticket, t.upload.parts); ++p)
        t.upload.urls.push_back({p, PartURL(file_id, p, f.registrations) + "&from=ticket"});
    } else {
      t.upload.mode = "blocks";
      if (!f.complete)
        t.url_template =
            "https://storage.test/" + std::string(file_id) + "/{blockId}?r=" + std::to_string(f.registrations);
    }
    return t;
  }

  Result<api::PartURLs> PartURLs(const Context& ctx, std::string_view, std::string_view file_id,
                                 std::span<const int64_t> parts) override {
    TRY(ctx.Err());
    std::vector<int64_t> list(parts.begin(), parts.end());
    if (on_part_urls)
      if (Err e = on_part_urls(ctx, list)) return e;
    std::lock_guard lock(mu);
    url_requests.push_back(list);
    api::PartURLs out;
    if (expires_in) out.expires_at = now() + *expires_in;
    if (part_urls_expire_in) out.expires_at = now() + *part_urls_expire_in;
    int regs = files[std::string(file_id)].registrations;
    for (int64_t p : list) {
      auto left_out = part_urls_left_out.find(p);
      if (left_out != part_urls_left_out.end() && left_out->second != 0) {
        if (left_out->second > 0) --left_out->second;
        continue;
      }
      out.urls.push_back({p, PartURL(file_id, p, regs)});
    }
    return out;
  }

  Err PutBlock(const Context& ctx, std::string_view url_template, int64_t index, ByteView sealed) override {
    TRY(ctx.Err());
    std::string tmpl(url_template);
    {
      std::lock_guard lock(mu);
      block_templates.push_back(tmpl);
    }
    if (on_put_block)
      if (Err e = on_put_block(ctx, index, tmpl)) return e;
    if (sealed.size() < 16) return api::NewError(0, "upload_failed");
    std::string id = tmpl.substr(21, 36);
    TRY(Persist(id, index, {sealed}));
    std::lock_guard lock(mu);
    files[id].stored[index] = Bytes(sealed.begin(), sealed.end());
    blocks_put.push_back(index);
    return {};
  }

  // Reads the whole body first, as an HTTP client does (handing every
  // buffer back as soon as it is copied), then runs the hook.
  Err PutPartStream(const Context& ctx, std::string_view part_url, http::BodyStream& chunks) override {
    TRY(ctx.Err());
    std::string url(part_url);
    {
      std::lock_guard lock(mu);
      part_put_urls.push_back(url);
    }
    std::string id = url.substr(21, 36);
    int64_t part = std::stoll(url.substr(21 + 36 + 6));
    Bytes body = TRY(chunks.ReadAll(ctx, [&](size_t k) {
      if (on_part_chunk_read) on_part_chunk_read(part * blocks_per_part + static_cast<int64_t>(k));
    }));
    if (on_put_part)
      if (Err e = on_put_part(ctx, part, url)) return e;
    std::vector<ByteView> sealed;
    size_t at = 0;
    for (size_t n : chunks.Sizes()) {
      sealed.push_back(ByteView(body).subspan(at, n));
      at += n;
    }
    TRY(Persist(id, part * blocks_per_part, sealed));
    std::lock_guard lock(mu);
    File& f = files[id];
    int64_t index = part * blocks_per_part;
    for (ByteView c : sealed) f.stored[index++] = Bytes(c.begin(), c.end());
    parts_put.push_back(part);
    return {};
  }

  Err CompleteFile(const Context& ctx, std::string_view, std::string_view file_id) override {
    TRY(ctx.Err());
    if (on_complete)
      if (Err e = on_complete(ctx, std::string(file_id))) return e;
    std::lock_guard lock(mu);
    ++completions;
    File& f = files[std::string(file_id)];
    std::vector<int64_t> missing;
    int64_t total = 0;
    for (int64_t i = 0; i < f.chunks; ++i) {
      auto it = f.stored.find(i);
      if (it == f.stored.end())
        missing.push_back(i);
      else
        total += static_cast<int64_t>(it->second.size());
    }
    if (!missing.empty()) return api::NewError(409, "incomplete", missing);
    if (total != f.cipher_size) return api::NewError(409, "size_mismatch");
    f.complete = true;
    return {};
  }

  // Puts into storage what another FakeServer kept in dir (storage_dir).
  Err LoadStorage(const std::string& dir) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (!name.ends_with(".put")) continue;  // a killed write's temporary file
      auto content = platform::ReadFile(e.path().string(), 64 << 20);
      if (!content) return content.error();
      std::string file_id = name.substr(0, 36);
      int64_t index = std::stoll(name.substr(37));
      for (size_t at = 0; at + 8 <= content->size();) {
        uint64_t n = 0;
        std::memcpy(&n, content->data() + at, 8);
        at += 8;
        if (n > content->size() - at) return errors::New("fake storage: damaged put file " + name);
        Store(file_id, index++, Bytes(content->begin() + static_cast<std::ptrdiff_t>(at),
                                      content->begin() + static_cast<std::ptrdiff_t>(at + n)));
        at += n;
      }
    }
    if (ec) return errors::New("fake storage: " + ec.message());
    return {};
  }

  static std::string PartURL(std::string_view file_id, int64_t part, int reg) {
    return "https://storage.test/" + std::string(file_id) + "/part/" + std::to_string(part) +
           "?r=" + std::to_string(reg);
  }

 private:
  // One file per put: each chunk as its length (8 bytes, little-endian) and
  // its bytes, named by the file and the put's first chunk.
  Err Persist(const std::string& file_id, int64_t first, const std::vector<ByteView>& sealed) {
    if (storage_dir.empty()) return {};
    std::string data;
    for (ByteView c : sealed) {
      uint64_t n = c.size();
      data.append(reinterpret_cast<const char*>(&n), 8);
      data.append(reinterpret_cast<const char*>(c.data()), c.size());
    }
    if (Err e = platform::WriteFileAtomic(storage_dir + "/" + file_id + "-" + std::to_string(first) + ".put",
                                          AsBytes(data)))
      return api::NewError(0, "upload_failed");
    return {};
  }
};

// The engine's side: a fixed box key, local files as sources, and restarts
// that remove the job (as the engine's restart does) and are recorded.
class FakeHost final : public Host {
 public:
  Bytes key = Bytes(32, 7);
  Manager* manager = nullptr;
  std::function<Err(const std::string& box_id)> on_box_key;
  std::function<void(const Context& ctx, const queue::Header& h)> on_open;  // may block
  std::mutex mu;
  std::vector<queue::Header> restarts;

  Result<Bytes> BoxKey(const Context& ctx, const std::string& box_id) override {
    TRY(ctx.Err());
    if (on_box_key)
      if (Err e = on_box_key(box_id)) return e;
    return key;
  }
  Result<std::unique_ptr<Source>> OpenSource(const Context& ctx, const queue::Header& h) override {
    if (on_open) on_open(ctx, h);
    return LocalSource(h.path);
  }
  Err Restart(const Context&, const queue::Header& h) override {
    {
      std::lock_guard lock(mu);
      restarts.push_back(h);
    }
    if (manager) manager->Remove(h.file_id);
    return {};
  }
};

// Every event, with a wait for a condition over them.
class EventLog {
 public:
  void Add(const core::Event& e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    cv_.notify_all();
  }
  std::function<void(const core::Event&)> Sink() {
    return [this](const core::Event& e) { Add(e); };
  }
  std::vector<core::Event> All() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits (at most 20 s, so that a broken test fails rather than hangs)
  // until pred holds over the events.
  bool WaitFor(const std::function<bool(const std::vector<core::Event>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return pred(events_); });
  }
  bool WaitGone(const std::string& id) {
    return WaitFor([&](const auto& ev) {
      for (const auto& e : ev)
        if (e.type == core::EventType::kJobGone && std::get<core::JobGone>(e.data).id == id) return true;
      return false;
    });
  }
  bool WaitState(const std::string& id, core::JobState state) {
    return WaitFor([&](const auto& ev) {
      for (const auto& e : ev)
        if (e.type == core::EventType::kJob) {
          const auto& j = std::get<core::Job>(e.data);
          if (j.id == id && j.state == state) return true;
        }
      return false;
    });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // The states of a job's events, in order.
  std::vector<core::JobState> States(const std::string& id) const {
    std::vector<core::JobState> out;
    for (const auto& e : All())
      if (e.type == core::EventType::kJob && std::get<core::Job>(e.data).id == id)
        out.push_back(std::get<core::Job>(e.data).state);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<core::Event> events_;
};

// A one-shot gate that tasks wait at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until opened or ctx ends (at most 20 s); the context's error then.
  Err Wait(const Context& ctx) {
    auto reg = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return open_ || ctx.Done(); });
    return open_ ? Err() : ctx.Err();
  }
  void WaitIgnoringContext() { Wait(Context::Background()).Ignore(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The sealed chunks of a file as a fresh encryption gives them.
inline std::vector<Bytes> SealAll(ByteView box_key, const std::string& file_id, const std::string& content) {
  Bytes file_key = *kavelocrypto::DeriveFileKey(box_key, file_id);
  int64_t size = static_cast<int64_t>(content.size());
  int64_t chunks = kavelocrypto::ChunkCount(size);
  std::vector<Bytes> out;
  for (int64_t i = 0; i < chunks; ++i) {
    size_t off = static_cast<size_t>(i * kavelocrypto::kChunkSize);
    size_t n = std::min<size_t>(content.size() - std::min(off, content.size()), kavelocrypto::kChunkSize);
    out.push_back(*kavelocrypto::EncryptChunk(file_key, file_id, i, i + 1 == chunks, AsBytes(content).subspan(off, n)));
  }
  return out;
}

// n bytes of pseudo-random content (xorshift64, a word at a time).
inline std::string Content(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return s;
}

}  // namespace kavelo::queue::testing
