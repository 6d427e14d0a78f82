#include "auth/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <httplib.h>

#include "auth/entra.h"

namespace kavelo::auth {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::string_view kNotFound = "404 page not found\n";

// A connection's socket with the listener's limits: the request line and
// headers must arrive within header_timeout and fit in max_header_bytes, the
// whole request within read_timeout, and the answer must be written within
// write_timeout of the end of the headers. When the listener closes for good,
// every wait ends at once.
class LimitedStream : public httplib::Stream {
 public:
  LimitedStream(int sock, const ListenerLimits& limits, const std::atomic<bool>& cut)
      : sock_(sock), limits_(limits), cut_(cut), start_(Steady::now()) {
    write_deadline_ = start_ + limits_.read_timeout;
  }

  bool is_readable() const override { return pos_ < len_ || Await(POLLIN, ReadDeadline()); }
  bool is_writable() const override { return Await(POLLOUT, write_deadline_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!Await(POLLIN, ReadDeadline())) return -1;
      ssize_t n = ::recv(sock_, buf_, sizeof buf_, 0);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    for (size_t i = 0; i < n && !headers_done_; ++i) Track(buf_[pos_ + i]);
    if (!headers_done_ && header_bytes_ > limits_.max_header_bytes) return -1;
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!Await(POLLOUT, write_deadline_)) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  int socket() const override { return sock_; }

 private:
  Steady::time_point ReadDeadline() const {
    return headers_done_ ? start_ + limits_.read_timeout : start_ + limits_.header_timeout;
  }

  // Counts header bytes until the blank line that ends them.
  void Track(char c) {
    ++header_bytes_;
    if (c == '\n') {
      if (line_len_ == 0) {
        headers_done_ = true;
        write_deadline_ = Steady::now() + limits_.write_timeout;
      }
      line_len_ = 0;
    } else if (c != '\r') {
      ++line_len_;
    }
  }

  bool Await(short events, Steady::time_point deadline) const {
    for (;;) {
      if (cut_.load()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return false;
      pollfd p{sock_, events, 0};
      // Short slices, so that a closing listener is noticed.
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 50)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  void Address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int r = peer ? getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                 : getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  int sock_;
  const ListenerLimits& limits_;
  const std::atomic<bool>& cut_;
  Steady::time_point start_;
  Steady::time_point write_deadline_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  size_t header_bytes_ = 0;
  size_t line_len_ = 0;
  bool headers_done_ = false;
};

// httplib's server with our stream: one request per connection, every read
// and write under the listener's limits.
class LimitedServer : public httplib::Server {
 public:
  explicit LimitedServer(const ListenerLimits& limits) : limits_(limits) {
    new_task_queue = [] { return new httplib::ThreadPool(4); };
  }

  // Waits until no connection is being served, for at most d.
  bool WaitIdle(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return active_ == 0; });
  }
  void Cut() { cut_ = true; }

 private:
  bool process_and_close_socket(int sock) override {
    {
      std::lock_guard lock(mu_);
      ++active_;
    }
    {
      LimitedStream strm(sock, limits_, cut_);
      bool closed = false;
      process_request(strm, true, closed, nullptr);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    {
      std::lock_guard lock(mu_);
      --active_;
    }
    cv_.notify_all();
    return true;
  }

  const ListenerLimits& limits_;
  std::atomic<bool> cut_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;
};

}  // namespace

std::string callbackPage(bool failed) {
  std::string message = failed ? "Het inloggen is niet gelukt. Je kunt dit tabblad sluiten en het in Kavelo opnieuw proberen."
                               : "Je bent ingelogd. Je kunt dit tabblad sluiten.";
  return "<!doctype html><html lang=\"nl\"><meta charset=\"utf-8\"><title>Kavelo</title><p>" + message + "</p></html>";
}

struct Listener::Impl {
  std::string state;
  ListenerLimits limits;
  int port = 0;
  std::vector<std::unique_ptr<LimitedServer>> servers;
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

  std::unique_ptr<LimitedServer> MakeServer() {
    auto s = std::make_unique<LimitedServer>(limits);
    s->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return Route(req, res); });
    return s;
  }

  void Serve(std::unique_ptr<LimitedServer> s) {
    LimitedServer* raw = s.get();
    servers.push_back(std::move(s));
    threads.emplace_back([raw] { raw->listen_after_bind(); });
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
      if (!s->WaitIdle(limits.shutdown_grace)) s->Cut();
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
  auto v4 = impl->MakeServer();
  int port = v4->bind_to_any_port("127.0.0.1");
  if (port <= 0) return errors::New("auth: luisteren op 127.0.0.1 mislukt");
  impl->port = port;
  auto v6 = impl->MakeServer();
  v6->set_address_family(AF_INET6);
  bool have_v6 = v6->bind_to_port("::1", port);
  impl->Serve(std::move(v4));
  if (have_v6) impl->Serve(std::move(v6));
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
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
