#include "auth/listener.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <httplib.h>

#include "auth/entra.h"
#include "platform/http_server.h"

namespace kavelo::auth {
namespace {

constexpr std::string_view kNotFound = "404 page not found\n";

// Every connection carries one request. A browser makes a few connections;
// more from one address than this push out the oldest that still waits for
// its request, so that clients that trickle their headers cannot keep the
// browser's callback out.
constexpr size_t kMaxConnections = 32;
constexpr size_t kMaxConnectionsPerAddress = 16;
// How often a port is tried whose [::1] side another socket holds.
constexpr int kBindAttempts = 8;

platform::HttpLimits LimitsOf(const ListenerLimits& l) {
  platform::HttpLimits h;
  h.head_timeout = l.header_timeout;
  h.read_timeout = l.read_timeout;
  h.request_timeout = l.read_timeout;
  h.write_timeout = l.write_timeout;
  h.max_head_bytes = l.max_header_bytes;
  h.max_requests_per_connection = 1;
  h.max_connections = kMaxConnections;
  h.max_connections_per_address = kMaxConnectionsPerAddress;
  // The callback is a GET: no body is read, and little is read away.
  h.max_body_bytes = 0;
  h.linger_bytes = 64 * 1024;
  h.linger_timeout = std::chrono::milliseconds(200);
  return h;
}

}  // namespace

struct Listener::Impl {
  std::string state;
  ListenerLimits limits;
  int port = 0;
  std::vector<std::unique_ptr<platform::HttpServer>> servers;
  std::vector<std::thread> threads;
  std::atomic<bool> handled{false};
  std::mutex mu;
  std::condition_variable cv;
  std::optional<CallbackResult> result;
  bool closed = false;

  httplib::Server::HandlerResponse Route(const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    std::string p = std::to_string(port);
    bool host_ok = host == "localhost:" + p || host == "127.0.0.1:" + p;
    bool is_callback = host_ok && req.method == "GET" && req.path == "/" &&
                       sameText(req.get_param_value("state"), state) && !handled.exchange(true);
    if (!is_callback) {
      res.status = 404;
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(std::string(kNotFound), "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    CallbackResult r{req.get_param_value("code"), req.get_param_value("error")};
    if (r.code.empty() && r.error.empty()) r.error = "invalid_response";
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
    res.set_content(callbackPage(!r.error.empty()), "text/html; charset=utf-8");
    {
      std::lock_guard lock(mu);
      result = std::move(r);
    }
    cv.notify_all();
    return httplib::Server::HandlerResponse::Handled;
  }

  std::unique_ptr<platform::HttpServer> MakeServer() {
    auto s = std::make_unique<platform::HttpServer>(LimitsOf(limits));
    s->SetPreRouting([this](const httplib::Request& req, httplib::Response& res) { return Route(req, res); });
    return s;
  }

  void Serve(std::unique_ptr<platform::HttpServer> s) {
    platform::HttpServer* raw = s.get();
    servers.push_back(std::move(s));
    threads.emplace_back([raw] { raw->Serve(); });
    // stop() only reaches a server that is already listening.
    for (int i = 0; i < 5000 && !raw->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void Close() {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
    }
    for (auto& s : servers) s->stop();
    for (auto& s : servers) {
      if (!s->WaitIdle(limits.shutdown_grace)) s->CutConnections();
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();
    cv.notify_all();
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { Close(); }

Result<std::unique_ptr<Listener>> Listener::Start(std::string state, ListenerLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::move(state);
  impl->limits = limits;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    auto v4 = impl->MakeServer();
    auto port = v4->Bind("127.0.0.1", limits.port);
    if (!port) return errors::Wrap("auth: %w", port.error());
    // The browser may take localhost to [::1]: whoever held that side of
    // the port would get the callback, so a port whose [::1] side is taken
    // is given up. Without IPv6 on loopback, 127.0.0.1 alone serves.
    auto v6 = impl->MakeServer();
    auto v6_port = v6->Bind("::1", *port);
    if (!v6_port && errors::Is(v6_port.error(), platform::ErrPortInUse)) {
      if (limits.port != 0) return errors::Wrap("auth: %w", v6_port.error());
      continue;
    }
    impl->port = *port;
    impl->Serve(std::move(v4));
    if (v6_port) impl->Serve(std::move(v6));
    return std::unique_ptr<Listener>(new Listener(std::move(impl)));
  }
  return errors::New("auth: geen vrije poort op 127.0.0.1 en [::1]");
}

int Listener::port() const { return impl_->port; }

bool Listener::ipv6() const { return impl_->servers.size() > 1; }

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
