#include "testing/name_proxy_windows.h"

#include "base/thread.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace kavelo::testing::name_proxy {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
// How often a thread waiting for bytes looks whether its connection has
// been ended. Under Wine neither a shutdown nor a close from another
// thread reliably wakes a blocked recv, so nobody blocks in one: every
// wait is a select with this bound.
constexpr long kPollMicros = 20000;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True once s has bytes (or its peer's close) to read; false when stop()
// said so first or the socket failed.
bool WaitReadable(SOCKET s, const std::function<bool()>& stop) {
  while (!stop()) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, kPollMicros};
    int r = select(0, &set, nullptr, nullptr, &tv);
    if (r < 0) return false;
    if (r > 0) return true;
  }
  return false;
}

bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    int n = send(s, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void NoDelay(SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// A request head as the proxy got it, and what it passes on.
struct Forward {
  std::string host;  // lower case
  int port = 0;      // of the URL; 0 when it names none
  std::string head;  // in origin form, hop-by-hop proxy headers left out
  size_t body_length = 0;
  std::string problem;  // why the request cannot be passed on
};

// "host[:port]" into f.host and f.port; false when the port is not a number.
bool SplitAuthority(std::string authority, Forward& f) {
  if (size_t colon = authority.rfind(':'); colon != std::string::npos) {
    std::string digits = authority.substr(colon + 1);
    authority.erase(colon);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    f.port = std::stoi(digits);
  }
  f.host = Lower(authority);
  return true;
}

// head: the request line and headers up to and with the empty line. The
// server is the absolute URL's, or the Host header's for a request in
// origin form (Wine's WinHTTP sends those for 127.0.0.1, through the proxy
// all the same).
Forward Rewrite(const std::string& head) {
  Forward f;
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    f.problem = "unreadable request line";
    return f;
  }
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  bool absolute = Lower(target.substr(0, 7)) == "http://";
  if (absolute) {
    std::string rest = target.substr(7);
    size_t path_at = rest.find_first_of("/?");
    std::string path = path_at == std::string::npos ? "/" : rest.substr(path_at);
    if (path.front() == '?') path.insert(0, "/");
    if (!SplitAuthority(rest.substr(0, path_at), f)) {
      f.problem = "bad port in " + line.substr(0, sp1) + " request";
      return f;
    }
    target = path;
  } else if (!target.starts_with("/")) {
    f.problem = "unknown request form: " + line.substr(0, sp1);
    return f;
  }
  f.head = line.substr(0, sp1 + 1) + target + line.substr(sp2) + "\r\n";

  size_t at = line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    std::string field = head.substr(at, end - at);
    at = end + 2;
    if (field.empty()) break;
    size_t colon = field.find(':');
    std::string name = Lower(field.substr(0, colon));
    std::string value = colon == std::string::npos ? "" : field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "proxy-connection" || name == "proxy-authorization") continue;
    if (name == "host" && !absolute && !SplitAuthority(value, f)) {
      f.problem = "bad port in Host";
      return f;
    }
    if (name == "content-length") f.body_length = std::strtoull(value.c_str(), nullptr, 10);
    if (name == "transfer-encoding" && Lower(value) != "identity") {
      // WinHTTP always sends a body with its length; a chunked one would
      // need framing the proxy does not do.
      f.problem = "chunked request body";
      return f;
    }
    f.head += field + "\r\n";
  }
  f.head += "\r\n";
  return f;
}

// One connection of a client and, at any time, the one connection to the
// server its last request went to.
struct Link {
  explicit Link(SOCKET c) : client(c) {}
  SOCKET client;
  // Set when either side has ended: both connections are then closed.
  std::atomic<bool> done{false};
  std::atomic<uint16_t> port{0};
};

// The connection to a server, and the thread that copies whatever the
// server sends to the client as it comes.
struct Upstream {
  SOCKET sock = INVALID_SOCKET;
  uint16_t port = 0;
  // Set when the client's next request goes to another server: the copy
  // then ends without ending the link.
  std::atomic<bool> retired{false};
  std::thread copier;
};

class Proxy {
 public:
  Proxy() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, SOMAXCONN) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::fprintf(stderr, "name proxy: cannot listen (error %d)\n", WSAGetLastError());
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    // Started detached: a late detach of an ended thread breaks MinGW's
    // thread library (base/thread.h), and a relay can end at once.
    StartDetachedThread([this] { AcceptLoop(); });
  }

  uint16_t port() const { return port_; }

  void Map(const std::string& name, uint16_t port) {
    std::lock_guard lock(mu_);
    names_[Lower(name)] = port;
  }

  void Disconnect(uint16_t port) {
    std::lock_guard lock(mu_);
    std::erase_if(names_, [port](const auto& entry) { return entry.second == port; });
    for (const auto& link : links_)
      if (link->port == port) link->done = true;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      NoDelay(s);
      auto link = std::make_shared<Link>(s);
      {
        std::lock_guard lock(mu_);
        links_.insert(link);
      }
      StartDetachedThread([this, link] { Serve(*link); Forget(link); });
    }
  }

  void Forget(const std::shared_ptr<Link>& link) {
    std::lock_guard lock(mu_);
    links_.erase(link);
  }

  // The server port for a request's host, 0 when there is none.
  uint16_t Lookup(const Forward& f) {
    if (f.host == "127.0.0.1" || f.host == "localhost") return static_cast<uint16_t>(f.port);
    std::lock_guard lock(mu_);
    auto it = names_.find(f.host);
    return it == names_.end() ? 0 : it->second;
  }

  // Reads what the client has sent next onto in; false when the link ends.
  static bool ReadClient(Link& link, std::string& in) {
    if (!WaitReadable(link.client, [&] { return link.done.load(); })) return false;
    char buf[64 * 1024];
    int n = recv(link.client, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  }

  static std::unique_ptr<Upstream> Connect(Link& link, uint16_t port) {
    auto up = std::make_unique<Upstream>();
    up->port = port;
    up->sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (up->sock == INVALID_SOCKET) return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(up->sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      closesocket(up->sock);
      return nullptr;
    }
    NoDelay(up->sock);
    link.port = port;
    Upstream* u = up.get();
    up->copier = std::thread([&link, u] {
      char buf[64 * 1024];
      while (WaitReadable(u->sock, [&] { return u->retired || link.done; })) {
        int n = recv(u->sock, buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(link.client, buf, static_cast<size_t>(n))) break;
      }
      // The server has closed (or the client is gone): so does the proxy
      // toward the client, unless the link has moved on to another server.
      if (!u->retired) link.done = true;
    });
    return up;
  }

  static void Close(std::unique_ptr<Upstream>& up) {
    if (!up) return;
    up->retired = true;
    up->copier.join();
    closesocket(up->sock);
    up.reset();
  }

  // Relays the client's requests one after another (WinHTTP does not
  // pipeline: a request comes once the answer before it has been read).
  void Serve(Link& link) {
    std::string in;  // what the client has sent that is not passed on yet
    std::unique_ptr<Upstream> up;
    while (RelayRequest(link, in, up)) {
    }
    link.done = true;
    Close(up);
    closesocket(link.client);
  }

  // Passes the client's next request on; false when the link ends.
  bool RelayRequest(Link& link, std::string& in, std::unique_ptr<Upstream>& up) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos)
      if (in.size() > kMaxHead || !ReadClient(link, in)) return false;
    Forward f = Rewrite(in.substr(0, end + 4));
    in.erase(0, end + 4);
    if (!f.problem.empty()) {
      std::fprintf(stderr, "name proxy: %s\n", f.problem.c_str());
      return false;
    }
    uint16_t port = Lookup(f);
    if (port == 0) {
      std::fprintf(stderr, "name proxy: no test server for %s\n", f.host.c_str());
      return false;
    }
    if (up && up->port != port) Close(up);
    if (!up && !(up = Connect(link, port))) return false;
    if (!SendAll(up->sock, f.head.data(), f.head.size())) return false;
    size_t left = f.body_length;
    for (;;) {
      size_t n = std::min(left, in.size());
      if (n > 0 && !SendAll(up->sock, in.data(), n)) return false;
      in.erase(0, n);
      left -= n;
      if (left == 0) return true;
      if (!ReadClient(link, in)) return false;
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::map<std::string, uint16_t> names_;
  std::set<std::shared_ptr<Link>> links_;
};

// Made at first use and never destroyed: its threads serve until the
// process ends.
Proxy& Instance() {
  static Proxy* proxy = new Proxy();
  return *proxy;
}

}  // namespace

std::string URL() { return "http://127.0.0.1:" + std::to_string(Instance().port()); }

void Map(const std::string& name, uint16_t port) { Instance().Map(name, port); }

void Disconnect(uint16_t port) { Instance().Disconnect(port); }

}  // namespace kavelo::testing::name_proxy
