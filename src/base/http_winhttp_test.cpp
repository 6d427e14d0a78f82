// The WinHTTP client against a small HTTP/1.1 server in this process (plain
// sockets, so that each test decides exactly what goes over the wire:
// answers, stalls, silence), reached through the real client.
#include "base/http_winhttp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavelo::http {
namespace {

struct SeenRequest {
  std::string line;  // "GET /x HTTP/1.1"
  std::string headers;
  std::string body;
};

// What the server does with a request: writes to the socket whatever the
// test wants (a whole answer, part of one, nothing). Returning false closes
// the connection.
using Script = std::function<bool(SOCKET, const SeenRequest&)>;

class WireServer {
 public:
  explicit WireServer(Script script) : script_(std::move(script)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~WireServer() {
    stopping_ = true;
    closesocket(listener_);
    accept_thread_.join();
    {
      // Closing (not only shutting down) the sockets is what wakes a
      // thread blocked in recv under Wine; a keep-alive connection would
      // otherwise hold it until the client's pool lets the connection go.
      std::lock_guard lock(mu_);
      for (SOCKET s : open_) closesocket(s);
    }
    for (auto& t : conn_threads_) t.join();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits (bounded) until n requests have arrived.
  bool WaitForRequests(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (seen().size() >= n) return true;
      ::Sleep(5);
    }
    return false;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      if (stopping_) {
        closesocket(s);
        return;
      }
      ++connections_;
      std::lock_guard lock(mu_);
      open_.push_back(s);
      conn_threads_.emplace_back([this, s] { Serve(s); });
    }
  }

  void Serve(SOCKET s) {
    std::string in;
    char buf[65536];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) return Close(s);
        in.append(buf, n);
      }
      SeenRequest req;
      std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      req.line = head.substr(0, head.find("\r\n"));
      req.headers = head;
      size_t length = 0;
      for (const char* name : {"Content-Length: ", "content-length: "})
        if (size_t p = head.find(name); p != std::string::npos) length = std::stoul(head.substr(p + 16));
      while (in.size() < length) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) return Close(s);
        in.append(buf, n);
      }
      req.body = in.substr(0, length);
      in.erase(0, length);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(req);
      }
      if (!script_(s, req)) return Close(s);
    }
  }

  // The destructor closes what is still open.
  void Close(SOCKET) {}

  Script script_;
  SOCKET listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<SOCKET> open_;
  std::vector<std::thread> conn_threads_;
  std::vector<SeenRequest> seen_;
};

void Send(SOCKET s, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    int n = send(s, text.data() + done, static_cast<int>(text.size() - done), 0);
    if (n <= 0) return;
    done += n;
  }
}

// Holds the connection silent until the client (or the server's end)
// closes it.
void WaitForClose(SOCKET s) {
  char buf[1024];
  while (recv(s, buf, sizeof buf, 0) > 0) {
  }
}

std::string Answer(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

// Answers every request with its own body and method.
bool Echo(SOCKET s, const SeenRequest& r) {
  Send(s, Answer(200, r.body, "X-Line: " + r.line + "\r\n"));
  return true;
}

std::string Pattern(size_t n, int seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + seed) ^ (i >> 9));
  return out;
}

// No proxy at all (proxy_from_options with nothing given): asking the
// system would start proxy auto-detection, which Wine answers only after
// long time-outs.
WinHttpOptions Direct() {
  WinHttpOptions o;
  o.proxy_from_options = true;
  return o;
}

TEST(WinHttp, SendsEveryKindOfBodyOverOneReusedConnection) {
  WireServer server(Echo);
  auto client = NewWinHttpClient(Direct());
  auto ctx = Context::Background();
  const std::string a = Pattern(300000, 1), b = Pattern(100000, 2);

  Request plain{.method = "PUT", .url = server.URL("/plain"), .body = a, .max_response_bytes = 8 << 20};
  Request parts{.method = "PUT", .url = server.URL("/parts"), .max_response_bytes = 8 << 20};
  parts.body_parts = {AsBytes(a), AsBytes(""), AsBytes(b)};
  for (const Request* r : {&plain, &parts}) {
    auto resp = client->Do(ctx, *r);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, r == &plain ? a : a + b);
    EXPECT_EQ(resp->headers.Get("x-line"), "PUT " + r->url.substr(r->url.rfind('/')) + " HTTP/1.1");
  }

  // A paused stream: its pieces are put from another thread, the second
  // only after the server has begun to receive the first.
  BodyStream stream({a.size(), b.size()});
  std::vector<size_t> released;
  stream.OnReleased([&](size_t i) { released.push_back(i); });
  Request streamed{.method = "PUT", .url = server.URL("/stream"), .body_stream = &stream, .max_response_bytes = 8 << 20};
  std::thread producer([&] {
    ASSERT_TRUE(stream.Put(0, AsBytes(a)));
    ::Sleep(50);
    ASSERT_TRUE(stream.Put(1, AsBytes(b)));
  });
  auto resp = client->Do(ctx, streamed);
  producer.join();
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, a + b);
  EXPECT_EQ(released, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(server.connections(), 1) << "the connection is kept and reused";
}

TEST(WinHttp, ResponseLimitRedirectsAndHeaders) {
  WireServer server([](SOCKET s, const SeenRequest& r) {
    if (r.line.starts_with("GET /big")) Send(s, Answer(200, std::string(5000, 'x')));
    else if (r.line.starts_with("GET /from")) Send(s, Answer(302, "", "Location: /to\r\n"));
    else Send(s, Answer(201, "here", "Set-Thing: one\r\nset-thing: two\r\n"));
    return true;
  });
  auto client = NewWinHttpClient(Direct());
  auto ctx = Context::Background();
  auto big = client->Do(ctx, Request{.url = server.URL("/big"), .max_response_bytes = 1000});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), 1001u) << "one byte beyond the limit tells an oversized body";

  auto followed = client->Do(ctx, Request{.url = server.URL("/from")});
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->status, 201);
  EXPECT_EQ(followed->url, server.URL("/to"));
  EXPECT_EQ(followed->body, "here");
  int things = 0;
  for (const auto& [k, v] : followed->headers) things += EqualFold(k, "set-thing");
  EXPECT_EQ(things, 2);

  auto kept = client->Do(ctx, Request{.url = server.URL("/from"), .follow_redirects = false});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->headers.Get("Location"), "/to");

  auto sunk = std::string();
  auto to_sink = client->Do(ctx, Request{.url = server.URL("/big"), .body_sink = [&](ByteView b) {
                                           sunk += AsText(b);
                                           return true;
                                         }});
  ASSERT_TRUE(to_sink);
  EXPECT_EQ(sunk.size(), 5000u);
  EXPECT_TRUE(to_sink->body.empty());
}

TEST(WinHttp, TimeOutsAreNetworkFailures) {
  // /silent: never answers; /stall: headers and half the body, then nothing.
  WireServer server([](SOCKET s, const SeenRequest& r) {
    if (r.line.starts_with("GET /stall")) Send(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
    WaitForClose(s);
    return false;
  });
  WinHttpOptions opts = Direct();
  opts.response_header_timeout = std::chrono::milliseconds(300);
  opts.stall_timeout = std::chrono::milliseconds(300);
  auto client = NewWinHttpClient(opts);
  for (const char* path : {"/silent", "/stall"}) {
    auto resp = client->Do(Context::Background(), Request{.url = server.URL(path)});
    ASSERT_FALSE(resp) << path;
    EXPECT_TRUE(IsNetworkError(resp.error())) << path << ": " << resp.error().Text();
  }
  // Nobody listening is a network failure too.
  uint16_t closed_port;
  {
    WireServer gone(Echo);
    closed_port = gone.port();
  }
  auto refused = client->Do(Context::Background(),
                            Request{.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsNetworkError(refused.error()));
}

TEST(WinHttp, AnswerCutShortIsANetworkFailure) {
  // /cut: headers and part of the declared body, then the server closes;
  // the answers to HEAD and 304 declare a length that never comes.
  WireServer server([](SOCKET s, const SeenRequest& r) {
    if (r.line.starts_with("HEAD")) Send(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    else if (r.line.starts_with("GET /same")) Send(s, "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n");
    else Send(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
    if (!r.line.starts_with("GET /cut")) return true;
    shutdown(s, SD_BOTH);
    return false;
  });
  auto client = NewWinHttpClient(Direct());
  auto ctx = Context::Background();
  for (bool sink : {false, true}) {
    Request req{.url = server.URL("/cut")};
    if (sink) req.body_sink = [](ByteView) { return true; };
    auto cut = client->Do(ctx, req);
    ASSERT_FALSE(cut) << "sink " << sink;
    EXPECT_TRUE(IsNetworkError(cut.error())) << cut.error().Text();
  }
  auto head = client->Do(ctx, Request{.method = "HEAD", .url = server.URL("/whole")});
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->status, 200);
  auto same = client->Do(ctx, Request{.url = server.URL("/same")});
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_EQ(same->status, 304);
}

TEST(WinHttp, CancellationReturnsAtOnceWithTheContextsError) {
  WireServer server([](SOCKET s, const SeenRequest&) {
    WaitForClose(s);
    return false;
  });
  auto client = NewWinHttpClient(Direct());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&, cancel = cancel] {
    server.WaitForRequests(1);
    cancel();
  });
  auto resp = client->Do(ctx, Request{.url = server.URL("/wait")});
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error(), errors::Canceled);

  // A stream that never gets its piece is cancelled too.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  BodyStream stream({10});
  std::thread canceller2([cancel2 = cancel2] {
    ::Sleep(100);
    cancel2();
  });
  auto streamed = client->Do(ctx2, Request{.method = "PUT", .url = server.URL("/s"), .body_stream = &stream});
  canceller2.join();
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), errors::Canceled);
}

TEST(WinHttp, ProxyFromTheEnvironmentAndNoProxy) {
  WireServer proxy(Echo);
  WireServer direct(Echo);
  WinHttpOptions opts = Direct();
  opts.http_proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  opts.https_proxy = opts.http_proxy;
  opts.no_proxy = "localhost, kavelo.example";
  auto client = NewWinHttpClient(opts);
  auto via = client->Do(Context::Background(), Request{.url = "http://files.example.nl/a?b=1"});
  ASSERT_TRUE(via) << via.error().Text();
  // The absolute form that a proxy gets (Wine's WinHTTP writes the port too).
  std::string line = via->headers.Get("X-Line");
  EXPECT_TRUE(line.starts_with("GET http://files.example.nl") && line.ends_with("/a?b=1 HTTP/1.1")) << line;

  // 127.0.0.1 is not exempt; localhost is, and goes straight to the server.
  auto exempt = client->Do(Context::Background(),
                           Request{.url = "http://localhost:" + std::to_string(direct.port()) + "/c"});
  ASSERT_TRUE(exempt) << exempt.error().Text();
  EXPECT_EQ(exempt->headers.Get("X-Line"), "GET /c HTTP/1.1");
  EXPECT_EQ(proxy.seen().size(), 1u);
}

}  // namespace
}  // namespace kavelo::http
