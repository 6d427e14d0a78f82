// Test helpers: a devserver in a temporary directory with a clock the test
// moves, and a plain HTTP client that speaks to it as a given user.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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
  // Sends this Cookie header with every later request (empty: none).
  void SetCookie(std::string cookie);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A plain TCP connection to 127.0.0.1:port, for requests that no client
// library sends: bad framing, bodies that are not what they claim, heads
// that come one line at a time. Every wait is bounded.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes);
  // Whether the server has ended the connection (or answered on it) by now,
  // without waiting.
  bool EndedByServer();
  // Everything the server sends until it closes the connection; closed
  // tells whether it did within limit.
  struct Received {
    std::string bytes;
    bool closed = false;
  };
  Received ReadToClose(std::chrono::seconds limit);
  // One answer, head and Content-Length body; empty when the connection
  // ends or limit passes first.
  std::string ReadAnswer(std::chrono::seconds limit);

 private:
  // The platform's part (raw_connection_posix.cpp, raw_connection_winsock.cpp):
  // up to size bytes into buf; -1 when none arrived within timeout_ms, 0
  // when the connection has ended.
  int ReceiveSome(char* buf, size_t size, int timeout_ms);

  // A descriptor, or a Winsock SOCKET (INVALID_SOCKET reads as -1 here).
  intptr_t fd_ = -1;
  std::string pending_;  // received beyond the answer ReadAnswer returned
};

// The status codes of the answers in a stream of received bytes, in order
// (every "HTTP/1.1 " in it: the devserver's bodies are JSON or ciphertext).
std::vector<int> StatusLines(const std::string& bytes);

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
