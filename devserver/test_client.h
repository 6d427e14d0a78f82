// Test helpers: a devserver in a temporary directory with a clock the test
// moves, and a plain HTTP client that speaks to it as a given user.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/log.h"
#include "devserver/server.h"

namespace kavelo::devserver::testing {

struct Reply {
  int status = 0;  // 0: no answer (connection failed or dropped)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(std::string_view name) const;
  json::Value JSON() const;  // null when the body is not JSON
  std::string Code() const { return JSON().is_object() ? JSON().value("error", "") : ""; }
};

// A client of one origin; bearer empty sends no Authorization.
class Client {
 public:
  Client(std::string origin, std::string bearer);
  ~Client();
  Reply Get(const std::string& path) const;
  Reply Delete(const std::string& path) const;
  Reply Post(const std::string& path, const json::Value& body) const;
  Reply PostEmpty(const std::string& path) const;
  Reply Put(const std::string& path, const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
  // A request to an absolute URL of the same origin (storage addresses).
  Reply PutURL(const std::string& url, const std::string& body) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A clock that stands still until the test moves it.
class TestClock {
 public:
  TestClock();
  Time Now() const { return Time(Time::duration(now_.load())); }
  void Advance(std::chrono::seconds d) { now_ += std::chrono::duration_cast<Time::duration>(d).count(); }
  Clock AsClock() { return [this] { return Now(); }; }

 private:
  std::atomic<Time::rep> now_;
};

// Options for a test server in dir with this clock and a log kept in memory.
Options TestOptions(const std::filesystem::path& dir, TestClock& clock, std::shared_ptr<MemoryLogHandler> log = nullptr);

// A random box or file identifier.
std::string NewTestID();
// n bytes of sealed-looking data (random), as a string body.
std::string RandomBody(size_t n);
// A minimal well-formed sealed manifest (format byte 1, nonce, some bytes).
std::string FakeManifest(size_t n = 64);

// The path part of a URL ("/storage/...?sig=...").
std::string PathOf(const std::string& url);

}  // namespace kavelo::devserver::testing
