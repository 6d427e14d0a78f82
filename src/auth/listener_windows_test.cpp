// The sign-in listener of the Windows build, talked to over raw Winsock
// sockets as a browser (or another local program) would.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "auth/listener.h"
#include "platform/loopback_server.h"

namespace kavelo::auth {
namespace {

using namespace std::chrono_literals;

const std::string kState = "Sj2tFh0y1Nq7n8Wm9x6Lk5Jh4Gf3Ds2Aa1Zz0Yy9Xx8";

struct Winsock {
  Winsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~Winsock() { WSACleanup(); }
};
const Winsock winsock;

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connection to the listener; closed when it goes.
struct Conn {
  explicit Conn(int port) : s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    DWORD ms = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    sockaddr_in a = Loopback(port);
    ok = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { closesocket(s); }
  void Send(const std::string& bytes) { send(s, bytes.data(), static_cast<int>(bytes.size()), 0); }
  // Everything until the listener closes the connection.
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  SOCKET s;
  bool ok = false;
};

std::string Exchange(int port, const std::string& request) {
  Conn c(port);
  if (!c.ok) return {};
  c.Send(request);
  return c.ReadAll();
}

std::string Get(int port, const std::string& target, const std::string& host, const std::string& method = "GET") {
  return Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n");
}

int StatusOf(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }

bool Ready(Listener& l) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  return l.Wait(ctx).has_value();
}

// A wait for the callback that fails the test instead of hanging it.
Result<CallbackResult> WaitBounded(Listener& l) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
  return l.Wait(ctx);
}

TEST(Listener, OnlyTheOneCallbackIsHandled) {
  auto l = Listener::Start(kState).value();
  const int port = l->port();
  EXPECT_FALSE(l->ipv6());
  const std::string local = "localhost:" + std::to_string(port);
  const std::string good = "/?code=abc&state=" + kState;

  struct Case {
    const char* name;
    std::string target, host, method;
  };
  const Case refused[] = {
      {"wrong state", "/?code=abc&state=x" + kState.substr(1), local, "GET"},
      {"no state", "/?code=abc", local, "GET"},
      {"POST", good, local, "POST"},
      {"HEAD", good, local, "HEAD"},
      {"other path", "/callback?code=abc&state=" + kState, local, "GET"},
      {"IPv6 host", good, "[::1]:" + std::to_string(port), "GET"},
      {"other port", good, "localhost:" + std::to_string(port + 1), "GET"},
      {"no port", good, "localhost", "GET"},
      {"foreign host", good, "evil.example:" + std::to_string(port), "GET"},
  };
  for (const Case& c : refused) {
    std::string answer = Get(port, c.target, c.host, c.method);
    EXPECT_EQ(StatusOf(answer), 404) << c.name;
    if (c.method != "HEAD") {
      EXPECT_TRUE(answer.ends_with("\r\n\r\n404 page not found\n")) << c.name;
    }
    EXPECT_FALSE(Ready(*l)) << c.name;
  }

  // A second state value does not count; the first does. Values are form
  // decoded.
  std::string answer =
      Get(port, "/?state=" + kState + "&state=other&code=a%2Fb+c&code=def", "127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(StatusOf(answer), 200) << answer;
  for (const char* header :
       {"Content-Type: text/html; charset=utf-8\r\n", "Cache-Control: no-store\r\n", "Referrer-Policy: no-referrer\r\n",
        "X-Content-Type-Options: nosniff\r\n", "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n",
        "Connection: close\r\n"})
    EXPECT_NE(answer.find(header), std::string::npos) << header;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + callbackPage(false)));
  auto result = WaitBounded(*l);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "a/b c");
  EXPECT_EQ(result->error, "");

  EXPECT_EQ(StatusOf(Get(port, good, local)), 404);  // only once
}

TEST(Listener, ErrorsAndEmptyCallbacks) {
  for (auto [query, code, error] : {std::tuple{"error=access_denied&error_description=x", "", "access_denied"},
                                    std::tuple{"", "", "invalid_response"}}) {
    auto l = Listener::Start(kState).value();
    std::string answer =
        Get(l->port(), std::string("/?") + query + "&state=" + kState, "localhost:" + std::to_string(l->port()));
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_TRUE(answer.ends_with(callbackPage(true))) << query;
    auto r = WaitBounded(*l);
    ASSERT_TRUE(r) << query;
    EXPECT_EQ(r->code, code);
    EXPECT_EQ(r->error, error);
  }
}

TEST(Listener, MalformedRequestsAndBodies) {
  auto l = Listener::Start(kState).value();
  const int port = l->port();
  const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
  const std::string line = "GET /?code=a&state=" + kState;
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"no version", line + "\r\n" + host + "\r\n", 400},
      {"another protocol", line + " HTTP/2.0\r\n" + host + "\r\n", 400},
      {"a header without colon", line + " HTTP/1.1\r\n" + host + "Broken\r\n\r\n", 400},
      {"a folded header", line + " HTTP/1.1\r\n" + host + " folded: x\r\n\r\n", 400},
      {"a body", line + " HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 413},
      {"a chunked body", line + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusOf(Exchange(port, c.request)), c.status) << c.name;
  EXPECT_FALSE(Ready(*l));
  // Without Content-Length at all, as browsers send a GET.
  EXPECT_EQ(StatusOf(Exchange(port, line + " HTTP/1.1\r\n" + host + "\r\n")), 200);
}

TEST(Listener, HeaderLimitAndTimeOuts) {
  // Long enough that a whole request sent at once is read in time even on
  // a machine that is busy, where Wine passes its bytes on slowly.
  ListenerLimits limits;
  limits.header_timeout = 1s;
  limits.read_timeout = 2s;
  auto l = Listener::Start(kState, limits).value();
  const std::string host = "localhost:" + std::to_string(l->port());

  // Headers beyond 16,384 bytes are refused.
  std::string big = "GET /?code=a&state=" + kState + " HTTP/1.1\r\nHost: " + host + "\r\n";
  while (big.size() < 17000) big += "X-Pad: " + std::string(100, 'p') + "\r\n";
  std::string answer = Exchange(l->port(), big + "\r\n");
  EXPECT_TRUE(answer.empty() || StatusOf(answer) == 431) << answer;
  // Just below the limit is fine (answered, though not the callback).
  std::string fits = "GET /x HTTP/1.1\r\nHost: " + host + "\r\n";
  while (fits.size() < 16000) fits += "X-Pad: " + std::string(100, 'p') + "\r\n";
  EXPECT_EQ(StatusOf(Exchange(l->port(), fits + "\r\n")), 404);

  // Headers that never end are cut off (Exchange returns once the
  // listener closes the connection), and so is a client that says nothing.
  answer = Exchange(l->port(), "GET /?code=a&state=" + kState + " HTTP/1.1\r\nHost: " + host + "\r\n");
  EXPECT_EQ(answer, "");
  {
    Conn silent(l->port());
    ASSERT_TRUE(silent.ok);
    EXPECT_EQ(silent.ReadAll(), "");
  }

  EXPECT_FALSE(Ready(*l));
  EXPECT_EQ(StatusOf(Get(l->port(), "/?code=late&state=" + kState, host)), 200);
  auto r = WaitBounded(*l);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->code, "late");
}

TEST(Listener, WaitEndsWithTheContextAndCloseCutsStalledClients) {
  auto l = Listener::Start(kState).value();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(l->Wait(ctx).error(), errors::Canceled);

  // A client that sends half a request holds the one connection; Close
  // does not wait for its head deadline (10 s).
  Conn stalled(l->port());
  ASSERT_TRUE(stalled.ok);
  stalled.Send("GET / HTTP/1.1\r\n");
  l->Close();
  EXPECT_EQ(stalled.ReadAll(), "");
  EXPECT_FALSE(l->Wait(Context::Background()));
}

TEST(Listener, APortThatIsTakenIsAStartError) {
  // Another program's socket on 127.0.0.1, bound as plainly as it can be.
  SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(other, 4), 0);
  int len = sizeof a;
  ASSERT_EQ(getsockname(other, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ListenerLimits limits;
  limits.port = ntohs(a.sin_port);
  auto l = Listener::Start(kState, limits);
  closesocket(other);
  ASSERT_FALSE(l);
  EXPECT_TRUE(errors::Is(l.error(), platform::ErrPortInUse)) << l.error().Text();
}

TEST(Listener, NoOtherSocketCanShareItsPort) {
  auto l = Listener::Start(kState).value();
  SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL yes = TRUE;
  setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in a = Loopback(l->port());
  EXPECT_NE(bind(other, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  closesocket(other);
}

}  // namespace
}  // namespace kavelo::auth
