// The loopback server on Winsock. Sockets are waited on through event
// objects (WSAEventSelect), so that every wait can end at once when Stop
// sets the server's stop event, and each has a deadline of its own.
#include "platform/loopback_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <thread>

namespace kavelo::platform {

const Err ErrPortInUse = errors::New("platform: de poort is al in gebruik");

namespace {

using Clock = std::chrono::steady_clock;

// After an answer, what the client still sends is read away for a moment
// before the socket is closed, so that the client reads the answer instead
// of a reset.
constexpr size_t kLingerBytes = 64 * 1024;
constexpr std::chrono::milliseconds kLingerTimeout{200};
constexpr std::chrono::milliseconds kAcceptRecheck{100};

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Unknown";
  }
}

Err SocketError(const std::string& op, int code) {
  return errors::New("platform: " + op + " op 127.0.0.1 mislukt (Winsock-fout " + std::to_string(code) + ")");
}

LoopbackAnswer Plain(int status, std::string body) {
  LoopbackAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  a.body = std::move(body);
  return a;
}

bool FromLoopback(const sockaddr_in& peer) { return (ntohl(peer.sin_addr.s_addr) >> 24) == 127; }

class WinLoopbackServer final : public LoopbackServer {
 public:
  WinLoopbackServer(LoopbackLimits limits, LoopbackHandler handler)
      : limits_(limits), handler_(std::move(handler)) {}

  ~WinLoopbackServer() override {
    Stop();
    if (accept_event_ != WSA_INVALID_EVENT) WSACloseEvent(accept_event_);
    if (stop_event_ != WSA_INVALID_EVENT) WSACloseEvent(stop_event_);
    if (started_winsock_) WSACleanup();
  }

  Err Open(int port) {
    WSADATA data;
    if (int rc = WSAStartup(MAKEWORD(2, 2), &data); rc != 0) return SocketError("Winsock starten", rc);
    started_winsock_ = true;
    stop_event_ = WSACreateEvent();
    accept_event_ = WSACreateEvent();
    if (stop_event_ == WSA_INVALID_EVENT || accept_event_ == WSA_INVALID_EVENT)
      return SocketError("een wachtobject maken", WSAGetLastError());
    listener_ = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (listener_ == INVALID_SOCKET) return SocketError("een socket maken", WSAGetLastError());
    // Without it another program could bind the same port with
    // SO_REUSEADDR and take connections meant for this one.
    BOOL yes = TRUE;
    if (setsockopt(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes) != 0)
      return SocketError("de poort voor zich alleen vragen", WSAGetLastError());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      int code = WSAGetLastError();
      // An exclusive holder of the port refuses with WSAEACCES.
      if (code == WSAEADDRINUSE || code == WSAEACCES)
        return errors::Wrap("luisteren op 127.0.0.1:" + std::to_string(port) + ": %w", ErrPortInUse);
      return SocketError("binden", code);
    }
    if (listen(listener_, 16) != 0) return SocketError("luisteren", WSAGetLastError());
    int len = sizeof addr;
    if (getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
      return errors::New("geen TCP-adres");
    port_ = ntohs(addr.sin_port);
    if (WSAEventSelect(listener_, accept_event_, FD_ACCEPT) != 0)
      return SocketError("op verbindingen wachten", WSAGetLastError());
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  int port() const override { return port_; }

  void Stop() override {
    std::lock_guard lock(stop_mu_);
    if (stop_event_ != WSA_INVALID_EVENT) WSASetEvent(stop_event_);
    if (thread_.joinable()) thread_.join();
    // Connections still in the backlog are reset with the listening
    // socket, instead of waiting on a port that nobody serves any more.
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }

 private:
  enum class Woke { kReady, kTimeout, kStopped };

  // Waits until the socket's event fires, the deadline passes or (when
  // stoppable) Stop is called; a fired event is reset on the way out.
  Woke Wait(SOCKET s, WSAEVENT ev, Clock::time_point deadline, bool stoppable) {
    DWORD timeout = WSA_INFINITE;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Woke::kTimeout;
      timeout = static_cast<DWORD>(std::min<long long>(left, INT_MAX));
    }
    WSAEVENT events[2] = {ev, stop_event_};
    DWORD r = WSAWaitForMultipleEvents(stoppable ? 2 : 1, events, FALSE, timeout, FALSE);
    if (r == WSA_WAIT_EVENT_0) {
      WSANETWORKEVENTS seen;
      WSAEnumNetworkEvents(s, ev, &seen);
      return Woke::kReady;
    }
    if (r == WSA_WAIT_EVENT_0 + 1) return Woke::kStopped;
    return Woke::kTimeout;
  }

  bool Stopped() { return WSAWaitForMultipleEvents(1, &stop_event_, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0; }

  void Run() {
    // The wait for a connection is bounded: Wine does not always signal
    // FD_ACCEPT for a connection that arrives while the previous one is
    // being served (a browser's request then waited until it gave up), so
    // accept is also tried again every so often.
    while (Wait(listener_, accept_event_, Clock::now() + kAcceptRecheck, true) != Woke::kStopped) {
      // The listening socket is non-blocking (WSAEventSelect): take every
      // connection that is waiting, one after the other.
      while (!Stopped()) {
        sockaddr_in peer{};
        int len = sizeof peer;
        SOCKET c = accept(listener_, reinterpret_cast<sockaddr*>(&peer), &len);
        if (c == INVALID_SOCKET) break;
        if (peer.sin_family == AF_INET && FromLoopback(peer)) Serve(c);
        closesocket(c);
      }
    }
  }

  void Serve(SOCKET c) {
    WSAEVENT ev = WSACreateEvent();
    if (ev == WSA_INVALID_EVENT) return;
    // Replaces the FD_ACCEPT selection the socket took over from the
    // listening socket.
    if (WSAEventSelect(c, ev, FD_READ | FD_WRITE | FD_CLOSE) == 0) {
      std::optional<LoopbackAnswer> answer = ReadAndHandle(c, ev);
      if (answer && Write(c, ev, *answer)) Linger(c, ev);
    }
    WSACloseEvent(ev);
  }

  // The answer to the connection's request, or nothing when the client
  // closed, went quiet past the deadline or Stop was called.
  std::optional<LoopbackAnswer> ReadAndHandle(SOCKET c, WSAEVENT ev) {
    const auto deadline = Clock::now() + limits_.head_timeout;
    std::string buf;
    char chunk[4096];
    for (;;) {
      size_t end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        if (end + 4 > limits_.max_head_bytes) return Plain(431, "request header fields too large\n");
        buf.resize(end);
        break;
      }
      if (buf.size() >= limits_.max_head_bytes) return Plain(431, "request header fields too large\n");
      int n = recv(c, chunk, sizeof chunk, 0);
      if (n > 0) {
        buf.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;
      if (Wait(c, ev, deadline, true) != Woke::kReady) return std::nullopt;
    }
    LoopbackRequest req;
    if (!ParseRequestHead(buf, req)) return Plain(400, "bad request\n");
    // Only requests without a body are served; one that announces a body
    // is answered before a byte of it is read.
    std::string length = req.Header("Content-Length");
    if (!req.Header("Transfer-Encoding").empty() || (!length.empty() && length != "0"))
      return Plain(413, "request body too large\n");
    LoopbackAnswer answer = handler_(req);
    if (req.method == "HEAD") answer.body.clear();
    return answer;
  }

  bool Write(SOCKET c, WSAEVENT ev, const LoopbackAnswer& a) {
    std::string text = "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) + "\r\n";
    for (const auto& [name, value] : a.headers) text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
    text += a.body;
    auto deadline = Clock::now() + limits_.write_timeout;
    bool stopping = false;
    size_t sent = 0;
    while (sent < text.size()) {
      int n = send(c, text.data() + sent, static_cast<int>(std::min<size_t>(text.size() - sent, INT_MAX)), 0);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
      switch (Wait(c, ev, deadline, !stopping)) {
        case Woke::kReady: break;
        case Woke::kTimeout: return false;
        case Woke::kStopped:
          // An answer under way gets the grace time, no more.
          stopping = true;
          deadline = std::min(deadline, Clock::now() + limits_.stop_grace);
          break;
      }
    }
    return true;
  }

  void Linger(SOCKET c, WSAEVENT ev) {
    shutdown(c, SD_SEND);
    char chunk[4096];
    size_t drained = 0;
    while (drained < kLingerBytes) {
      int n = recv(c, chunk, sizeof chunk, 0);
      if (n > 0) {
        drained += static_cast<size_t>(n);
        continue;
      }
      if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return;
      if (Wait(c, ev, Clock::now() + kLingerTimeout, true) != Woke::kReady) return;
    }
  }

  const LoopbackLimits limits_;
  const LoopbackHandler handler_;
  bool started_winsock_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  WSAEVENT accept_event_ = WSA_INVALID_EVENT;
  WSAEVENT stop_event_ = WSA_INVALID_EVENT;
  int port_ = 0;
  std::mutex stop_mu_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Start(int port, LoopbackLimits limits,
                                                              LoopbackHandler handler) {
  if (port < 0 || port > 65535) return errors::New("platform: ongeldige poort " + std::to_string(port));
  auto server = std::make_unique<WinLoopbackServer>(limits, std::move(handler));
  if (Err e = server->Open(port)) return e;
  return std::unique_ptr<LoopbackServer>(std::move(server));
}

}  // namespace kavelo::platform
