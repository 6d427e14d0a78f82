// The sign-in listener of the Windows build, on the platform's loopback
// server (cpp-httplib's server has no Windows build). It answers as the
// Linux listener does: the one callback with the expected state gets the
// page, everything else the plain 404. It listens on 127.0.0.1 only and
// serves one connection at a time, each under the head deadline and size
// bound of ListenerLimits.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "auth/entra.h"
#include "auth/listener.h"
#include "platform/loopback_server.h"

namespace kavelo::auth {
namespace {

constexpr std::string_view kNotFound = "404 page not found\n";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of a query part: "+" is a space, "%XY" a byte; a "%" not
// followed by two hex digits stays as it is.
std::string QueryDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of a query parameter, decoded; empty when absent.
std::string QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (QueryDecode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : QueryDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

platform::LoopbackAnswer NotFound() {
  platform::LoopbackAnswer a;
  a.status = 404;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  a.body = std::string(kNotFound);
  return a;
}

}  // namespace

struct Listener::Impl {
  std::string state;
  ListenerLimits limits;
  std::unique_ptr<platform::LoopbackServer> server;
  int port = 0;
  bool handled = false;  // only the server's thread touches it
  std::mutex mu;
  std::condition_variable cv;
  std::optional<CallbackResult> result;
  bool closed = false;
  // Held by Start until port is set: the handler compares the Host header
  // with it, and the first request may come before Start has it.
  std::mutex start_mu;

  platform::LoopbackAnswer Route(const platform::LoopbackRequest& req) {
    std::string p = std::to_string(port);
    std::string host = req.Header("Host");
    bool host_ok = host == "localhost:" + p || host == "127.0.0.1:" + p;
    std::string_view target = req.target;
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    bool is_callback = host_ok && req.method == "GET" && path == "/" && !handled &&
                       sameText(QueryValue(query, "state"), state);
    if (!is_callback) return NotFound();
    handled = true;
    CallbackResult r{QueryValue(query, "code"), QueryValue(query, "error")};
    if (r.code.empty() && r.error.empty()) r.error = "invalid_response";
    platform::LoopbackAnswer a;
    a.status = 200;
    a.headers = {{"Content-Type", "text/html; charset=utf-8"},
                 {"Cache-Control", "no-store"},
                 {"Referrer-Policy", "no-referrer"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"}};
    a.body = callbackPage(!r.error.empty());
    {
      std::lock_guard lock(mu);
      result = std::move(r);
    }
    cv.notify_all();
    return a;
  }

  void Close() {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
    }
    if (server) server->Stop();
    cv.notify_all();
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { Close(); }

Result<std::unique_ptr<Listener>> Listener::Start(std::string state, ListenerLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::move(state);
  impl->limits = limits;
  platform::LoopbackLimits l;
  // No body is read, so the head's deadline bounds the whole request.
  l.head_timeout = std::min(limits.header_timeout, limits.read_timeout);
  l.write_timeout = limits.write_timeout;
  l.max_head_bytes = limits.max_header_bytes;
  l.stop_grace = limits.shutdown_grace;
  Impl* raw = impl.get();
  std::unique_lock hold(raw->start_mu);
  auto server = platform::LoopbackServer::Start(limits.port, l, [raw](const platform::LoopbackRequest& req) {
    { std::lock_guard wait_for_start(raw->start_mu); }
    return raw->Route(req);
  });
  if (!server) return errors::Wrap("auth: %w", server.error());
  raw->port = (*server)->port();
  raw->server = std::move(*server);
  hold.unlock();
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

int Listener::port() const { return impl_->port; }

bool Listener::ipv6() const { return false; }

Result<CallbackResult> Listener::Wait(const Context& ctx) {
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(impl_->mu);
    impl_->cv.notify_all();
  });
  std::unique_lock lock(impl_->mu);
  for (;;) {
    if (impl_->result) return *impl_->result;
    if (Err e = ctx.Err()) return e;
    if (impl_->closed) return errors::New("auth: de luisteraar is gesloten");
    impl_->cv.wait(lock);
  }
}

void Listener::Close() {
  if (impl_) impl_->Close();
}

}  // namespace kavelo::auth
