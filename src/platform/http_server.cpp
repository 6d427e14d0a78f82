#include "platform/http_server.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/http.h"
#include "platform/sockets.h"

namespace kavelo::platform {

#ifndef _WIN32
// (The Windows platform library's loopback server defines it there.)
const Err ErrPortInUse = errors::New("platform: de poort is al in gebruik");
#endif

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One thread per connection. A fixed pool would let a few connections that
// never finish their request hold every thread; the number of connections
// is bounded by the server's admission instead.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    Reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }

  void shutdown() override {
    std::list<Worker> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& w : all) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mu_;
  std::list<Worker> threads_;
};

bool Digits(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string PeerAddress(socket_t sock) {
  std::string ip;
  int port = 0;
  sockets::Address(sock, true, ip, port);
  return ip;
}

// A connection's socket under the server's limits. httplib reads the head
// one byte at a time, so the stream sees exactly where the head ends and
// how much of the body the handler took.
class Connection : public httplib::Stream {
 public:
  Connection(socket_t sock, const HttpLimits& limits, std::function<void()> on_head)
      : sock_(sock), limits_(limits), on_head_(std::move(on_head)) {}

  // Waits for the next request's first byte: for the first request within
  // the head's deadline, which runs from here; for a later one up to the
  // idle time, the head's deadline then running from that byte.
  bool NextRequest(bool first) {
    auto now = Steady::now();
    head_deadline_ = now + limits_.head_timeout;
    auto wait_until = first ? head_deadline_ : now + limits_.idle_timeout;
    if (pos_ == len_ && !sockets::AwaitReadable(sock_, wait_until)) return false;
    if (!first) head_deadline_ = Steady::now() + limits_.head_timeout;
    request_deadline_ = limits_.request_timeout.count() > 0 ? Steady::now() + limits_.request_timeout
                                                            : Steady::time_point::max();
    head_done_ = false;
    head_bytes_ = line_len_ = 0;
    body_read_ = 0;
    framed_ = false;
    body_length_ = 0;
    chunked_ = false;
    close_ = false;
    return true;
  }

  // The request's framing as the pre-routing check found it sound.
  void Framed(uint64_t length, bool chunked) {
    framed_ = true;
    body_length_ = length;
    chunked_ = chunked;
  }
  void MustClose() { close_ = true; }
  // Whether the connection cannot carry another request: the head was
  // refused, the body was not read to its end (or came chunked, whose end
  // the stream does not see), or the answer closes.
  bool Closing() const { return close_ || !framed_ || chunked_ || body_read_ < body_length_; }

  bool is_readable() const override { return pos_ < len_ || sockets::AwaitReadable(sock_, ReadDeadline()); }
  bool is_writable() const override { return sockets::AwaitWritable(sock_, WriteDeadline()); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!sockets::AwaitReadable(sock_, ReadDeadline())) return -1;
      ssize_t n = sockets::Receive(sock_, buf_, sizeof buf_);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    if (!head_done_) {
      for (size_t i = 0; i < n && !head_done_; ++i) Track(buf_[pos_ + i]);
      if (!head_done_ && head_bytes_ > limits_.max_head_bytes) return -1;
    } else {
      body_read_ += n;
    }
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!sockets::AwaitWritable(sock_, WriteDeadline())) return -1;
    return sockets::Send(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { sockets::Address(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { sockets::Address(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  Steady::time_point ReadDeadline() const {
    if (!head_done_) return head_deadline_;
    return std::min(Steady::now() + limits_.read_timeout, request_deadline_);
  }
  Steady::time_point WriteDeadline() const { return std::min(Steady::now() + limits_.write_timeout, request_deadline_); }

  // Counts head bytes up to the blank line that ends the head. Only whole
  // reads of one byte reach here before the head's end, so a byte is never
  // counted for both.
  void Track(char c) {
    ++head_bytes_;
    if (c == '\n') {
      if (line_len_ == 0) {
        head_done_ = true;
        on_head_();
      }
      line_len_ = 0;
    } else if (c != '\r') {
      ++line_len_;
    }
  }

  socket_t sock_;
  const HttpLimits& limits_;
  std::function<void()> on_head_;
  Steady::time_point head_deadline_{};
  Steady::time_point request_deadline_ = Steady::time_point::max();
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  size_t head_bytes_ = 0, line_len_ = 0;
  bool head_done_ = false;
  uint64_t body_read_ = 0;
  bool framed_ = false;
  uint64_t body_length_ = 0;
  bool chunked_ = false;
  bool close_ = false;
};

// The connection that this thread serves: httplib's hooks get the request
// and the answer, not the connection, and every connection has a thread of
// its own for as long as it is served.
thread_local Connection* current = nullptr;

// Reads away what the client still sends after a closing answer, so that
// its bytes are never taken for a request and the client, still writing,
// gets the answer rather than a reset.
void Linger(socket_t sock, const HttpLimits& limits) {
  sockets::ShutdownWrite(sock);
  char buf[16384];
  uint64_t seen = 0;
  while (seen < limits.linger_bytes && sockets::AwaitReadable(sock, Steady::now() + limits.linger_timeout)) {
    ssize_t n = sockets::Receive(sock, buf, sizeof buf);
    if (n <= 0) break;
    seen += static_cast<uint64_t>(n);
  }
}

}  // namespace

struct HttpServer::Slot {
  socket_t sock;
  std::string address;
  Steady::time_point since;
  bool waiting = true;  // for a request head: this connection may give way
  bool evicted = false;
};

int FramingStatus(const httplib::Request& req, uint64_t max_body_bytes) {
  size_t lengths = req.get_header_value_count("Content-Length");
  size_t codings = req.get_header_value_count("Transfer-Encoding");
  if (lengths > 0 && codings > 0) return 400;
  if (codings > 1) return 400;
  if (codings == 1 && !http::EqualFold(req.get_header_value("Transfer-Encoding"), "chunked")) return 400;
  std::string first;
  for (size_t i = 0; i < lengths; ++i) {
    std::string v = req.get_header_value("Content-Length", i);
    if (!Digits(v)) return 400;
    if (i == 0) first = v;
    else if (std::stoull(v) != std::stoull(first)) return 400;
  }
  if (lengths > 0 && std::stoull(first) > max_body_bytes) return 413;
  return 0;
}

HttpServer::HttpServer(HttpLimits limits) {
  SetLimits(limits);
  new_task_queue = [] { return new ThreadPerConnection(); };
  set_socket_options([](socket_t sock) { sockets::SetListenOptions(sock); });
  httplib::Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (int status = FramingStatus(req, limits_.max_body_bytes)) {
      if (current) current->MustClose();
      res.status = status;
      return HandlerResponse::Handled;
    }
    if (current) {
      uint64_t length = req.has_header("Content-Length") ? std::stoull(req.get_header_value("Content-Length")) : 0;
      current->Framed(length, req.has_header("Transfer-Encoding"));
    }
    return pre_routing_ ? pre_routing_(req, res) : HandlerResponse::Unhandled;
  });
  // Runs just before every answer's head is written.
  httplib::Server::set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!current) return;
    bool says_close = false;
    auto range = res.headers.equal_range("Connection");
    for (auto it = range.first; it != range.second; ++it) says_close = says_close || http::EqualFold(it->second, "close");
    if (says_close) current->MustClose();
    if (!current->Closing()) return;
    res.headers.erase("Keep-Alive");
    if (!says_close) res.set_header("Connection", "close");
  });
}

HttpServer::~HttpServer() {
  // httplib closes its listening socket only when it stops serving.
  if (!served_.load()) {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) sockets::Close(sock);
  }
}

bool HttpServer::ServeOne(httplib::Stream& strm) {
  bool closed = false;
  return process_request(strm, true, closed, nullptr);
}

bool HttpServer::Serve() {
  served_.store(true);
  return httplib::Server::listen_after_bind();
}

void HttpServer::SetLimits(const HttpLimits& limits) {
  limits_ = limits;
  // Only the Keep-Alive header's text: the connection's own timing is the
  // stream's.
  set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_timeout).count()));
  set_keep_alive_max_count(limits_.max_requests_per_connection);
  set_payload_max_length(limits_.max_body_bytes);
}

void HttpServer::SetPreRouting(HandlerWithResponse handler) { pre_routing_ = std::move(handler); }

Result<int> HttpServer::Bind(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) set_address_family(AF_INET6);
  sockets::ClearLastError();
  int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound > 0) {
    // httplib listens with a backlog of 5: a burst of connections (a
    // browser, a test, a crowd of slow clients) would wait out SYN retries.
    sockets::ListenWide(svr_sock_);
    return bound;
  }
  std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (sockets::LastErrorIsAddressInUse()) return errors::Wrap("luisteren op " + where + ": %w", ErrPortInUse);
  return errors::Wrap("platform: luisteren op " + where + " mislukt: %w", errors::New(sockets::LastErrorText()));
}

HttpServer::Slot* HttpServer::Admit(socket_t sock) {
  std::string address = PeerAddress(sock);
  std::lock_guard lock(mu_);
  if (cut_) return nullptr;
  size_t total = 0, from_address = 0;
  for (const Slot& s : slots_) {
    if (s.evicted) continue;
    ++total;
    if (s.address == address) ++from_address;
  }
  auto make_room = [&](bool same_address) {
    Slot* oldest = nullptr;
    for (Slot& s : slots_)
      if (!s.evicted && s.waiting && (!same_address || s.address == address) && (!oldest || s.since < oldest->since))
        oldest = &s;
    if (!oldest) return false;
    // Its thread sees the end of the socket and leaves; the slot goes then.
    oldest->evicted = true;
    sockets::ShutdownBoth(oldest->sock);
    return true;
  };
  bool address_full = from_address >= limits_.max_connections_per_address;
  if ((address_full || total >= limits_.max_connections) && !make_room(address_full)) return nullptr;
  slots_.push_back(Slot{sock, std::move(address), Steady::now()});
  return &slots_.back();
}

void HttpServer::Release(Slot* slot) {
  {
    std::lock_guard lock(mu_);
    slots_.remove_if([slot](const Slot& s) { return &s == slot; });
  }
  idle_cv_.notify_all();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  Slot* slot = Admit(sock);
  if (slot) {
    Connection conn(sock, limits_, [this, slot] {
      std::lock_guard lock(mu_);
      slot->waiting = false;
    });
    current = &conn;
    bool closing = false;
    for (size_t n = 0; n < limits_.max_requests_per_connection; ++n) {
      {
        std::lock_guard lock(mu_);
        slot->waiting = true;
        if (n > 0) slot->since = Steady::now();
      }
      if (!conn.NextRequest(n == 0)) break;
      bool closed = false;
      bool last = n + 1 == limits_.max_requests_per_connection;
      bool written = process_request(conn, last, closed, nullptr);
      closing = conn.Closing();
      if (!written || closed || closing) break;
    }
    current = nullptr;
    if (closing) Linger(sock, limits_);
  }
  // The slot goes before the socket is closed: CutConnections and Admit
  // shut down sockets by their number, which close() frees for reuse.
  if (slot) Release(slot);
  sockets::ShutdownBoth(sock);
  sockets::Close(sock);
  return true;
}

bool HttpServer::WaitIdle(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return idle_cv_.wait_for(lock, d, [&] { return slots_.empty(); });
}

void HttpServer::CutConnections() {
  std::lock_guard lock(mu_);
  cut_ = true;
  for (Slot& s : slots_) sockets::ShutdownBoth(s.sock);
}

void HttpServer::ResetThisConnection() {
  if (current) sockets::Reset(current->socket());
}

}  // namespace kavelo::platform
