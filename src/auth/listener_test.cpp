/*
 * Runs a real listener on the loopback interface and talks to it through raw sockets, so that
 * malformed, slow and unfinished requests can be sent as well as good ones. The helpers build a
 * request, read the answer until the connection closes and pick out the status; Wait then tells
 * what the listener took from it. A listener accepts one callback in its life, so the tests send
 * what must be refused first and the good callback last, or start a new listener. Other sockets
 * are bound by hand to test who may hold the port.
 */
#include "auth/listener.h"
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kavelo::auth {
namespace {

using namespace std::chrono_literals;

// Placed in the query without escaping, so it has to keep to characters that need none.
const std::string kState = "Sj2tFh0y1Nq7n8Wm9x6Lk5Jh4Gf3Ds2Aa1Zz0Yy9Xx8";

// A loopback address, IPv4 or IPv6, with its length.
struct Loopback {
  Loopback(int port, bool v6) {
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&st);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      // in6addr_loopback is already in network byte order, while INADDR_LOOPBACK below is a
      // host-order number and needs htonl.
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&st);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
  }
  sockaddr* addr() { return reinterpret_cast<sockaddr*>(&st); }
  int port() const {
    // Chosen by the stored family, so it also reads a port that getsockname has written into st.
    return ntohs(st.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&st)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&st)->sin_port);
  }
  sockaddr_storage st{};
  socklen_t len = 0;
};

// Sends raw bytes to the listener and reads until it closes the connection.
std::string Exchange(int port, const std::string& request, bool v6 = false) {
  int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  // Bounds each read to ten seconds, so a listener that fails to close the connection makes a test
  // fail instead of hanging it.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Loopback a(port, v6);
  int r = ::connect(s, a.addr(), a.len);
  std::string out;
  // A failed connect leaves out empty; the test of Close relies on that to see that nobody listens
  // any more.
  if (r == 0) {
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    // Ends at 0, when the listener closes, and at -1, on a timeout or a reset; what arrived before
    // is still returned.
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  return out;
}

std::string Get(int port, const std::string& target, const std::string& host, const std::string& method = "GET") {
  return Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n");
}

// In "HTTP/1.1 404 Not Found" the code starts at index 9, after the version and a space. An empty
// answer gives 0, which equals no real status.
int StatusOf(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }

// Wait looks for a result before it looks at the context, so a result that is there is found even
// if the millisecond has passed. It returns a copy, so asking here takes nothing from a later
// Wait.
bool Ready(Listener& l) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  return l.Wait(ctx).has_value();
}

TEST(Listener, OnlyTheOneCallbackIsHandled) {
  auto l = Listener::Start(kState).value();
  const int port = l->port();
  const std::string local = "localhost:" + std::to_string(port);
  const std::string good = "/?code=abc&state=" + kState;

  struct Case {
    const char* name;
    std::string target, host, method;
  };
  // Each row differs from an acceptable callback in one point, so its 404 can be put down to that
  // point. The wrong state has the right length and differs in its first character.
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
    // An answer to HEAD carries no body, so there is no text to compare.
    if (c.method != "HEAD") {
      EXPECT_TRUE(answer.ends_with("\r\n\r\n404 page not found\n")) << c.name;
    }
    // A refused request must not use up the one callback. Route marks it as handled in the last
    // term of its condition, after method, path, host and state have matched.
    EXPECT_FALSE(Ready(*l)) << c.name;
  }

  // A second state value does not count; the first does.
  std::string answer = Get(port, "/?state=" + kState + "&state=other&code=abc&code=def", "127.0.0.1:" + std::to_string(port));
  // Fatal, because the Wait below has no time limit and would block if this callback had not been
  // accepted.
  ASSERT_EQ(StatusOf(answer), 200) << answer;
  for (const char* header :
       {"Content-Type: text/html; charset=utf-8\r\n", "Cache-Control: no-store\r\n", "Referrer-Policy: no-referrer\r\n",
        "X-Content-Type-Options: nosniff\r\n",
        "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"})
    EXPECT_NE(answer.find(header), std::string::npos) << header;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + callbackPage(false)));
  auto result = l->Wait(Context::Background());
  ASSERT_TRUE(result);
  // The request also carries code=def; as with the state, the first value counts.
  EXPECT_EQ(result->code, "abc");
  EXPECT_EQ(result->error, "");

  EXPECT_EQ(StatusOf(Get(port, good, local)), 404);  // only once
}

TEST(Listener, ErrorsAndEmptyCallbacks) {
  // The second row sends the state alone: with neither a code nor an error, Route fills in
  // "invalid_response". In both rows the status is 200, and the failure shows in the page and the
  // result.
  for (auto [query, code, error] : {std::tuple{"error=access_denied&error_description=x", "", "access_denied"},
                                    std::tuple{"", "", "invalid_response"}}) {
    // A new listener for each row, since the first callback uses one up.
    auto l = Listener::Start(kState).value();
    std::string answer = Get(l->port(), std::string("/?") + query + "&state=" + kState, "localhost:" + std::to_string(l->port()));
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_TRUE(answer.ends_with(callbackPage(true))) << query;
    auto r = l->Wait(Context::Background()).value();
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.error, error);
  }
}

TEST(Listener, IPv6OnTheSamePort) {
  auto l = Listener::Start(kState).value();
  if (!l->ipv6()) GTEST_SKIP() << "no IPv6 loopback here";
  // Get connects over IPv4, so the request is written out here. Its Host is still localhost, as
  // Route refuses "[::1]" there.
  std::string answer = Exchange(
      l->port(), "GET /?code=c6&state=" + kState + " HTTP/1.1\r\nHost: localhost:" + std::to_string(l->port()) + "\r\n\r\n", true);
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_EQ(l->Wait(Context::Background()).value().code, "c6");
}

TEST(Listener, HeaderLimitAndTimeOuts) {
  ListenerLimits limits;
  // Short limits, so that the unfinished request below is cut off after a fraction of a second and
  // not after the default ten.
  limits.header_timeout = 100ms;
  limits.read_timeout = 200ms;
  auto l = Listener::Start(kState, limits).value();
  const std::string host = "localhost:" + std::to_string(l->port());

  // Headers beyond 16,384 bytes are refused.
  std::string big = "GET /?code=a&state=" + kState + " HTTP/1.1\r\nHost: " + host + "\r\n";
  while (big.size() < 17000) big += "X-Pad: " + std::string(100, 'p') + "\r\n";
  std::string answer = Exchange(l->port(), big + "\r\n");
  // The request holds the right state, so a 200 would mean that the limit did not work. Closing
  // without an answer and a 400 are both accepted.
  EXPECT_TRUE(answer.empty() || StatusOf(answer) == 400) << answer;
  // Just below the limit is fine (answered, though not the callback).
  std::string fits = "GET /x HTTP/1.1\r\nHost: " + host + "\r\n";
  while (fits.size() < 16000) fits += "X-Pad: " + std::string(100, 'p') + "\r\n";
  // A pad line is 109 bytes, so the loop ends at 16,108 at most, and the blank line makes 16,110,
  // below 16,384. The path /x gives a 404 that shows the head was read, without using up the
  // callback.
  EXPECT_EQ(StatusOf(Exchange(l->port(), fits + "\r\n")), 404);

  // Headers that never end are cut off (Exchange returns once the
  // listener closes the connection).
  answer = Exchange(l->port(), "GET /?code=a&state=" + kState + " HTTP/1.1\r\nHost: " + host + "\r\n");
  EXPECT_TRUE(answer.empty() || StatusOf(answer) == 400) << answer;

  // Neither the oversized nor the unfinished request counted, although both carried the right
  // state; the good one that follows is still accepted.
  EXPECT_FALSE(Ready(*l));
  EXPECT_EQ(StatusOf(Get(l->port(), "/?code=late&state=" + kState, host)), 200);
  EXPECT_EQ(l->Wait(Context::Background()).value().code, "late");
}

TEST(Listener, WaitEndsWithTheContextAndCloseCutsStalledClients) {
  ListenerLimits limits;
  limits.shutdown_grace = 50ms;
  auto l = Listener::Start(kState, limits).value();
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The cancel may come before or during Wait, and both must end it: Wait checks the context
  // before it sleeps, and the registered callback wakes it afterwards.
  std::thread t([c = cancel] { c(); });
  EXPECT_EQ(l->Wait(ctx).error(), errors::Canceled);
  t.join();

  // A client that sends half a request line holds a connection open.
  int port = l->port();
  std::thread stalled([port] { Exchange(port, "GET /?co"); });
  // Gives the client time to connect, so that Close meets an open connection.
  std::this_thread::sleep_for(20ms);
  // The default header timeout of ten seconds is far off, so it is the end of the 50 ms grace that
  // cuts this client and lets Exchange return.
  l->Close();
  stalled.join();
  EXPECT_EQ(Get(port, "/", "localhost:" + std::to_string(port)), "");  // nobody listens any more
}

// A connection from 127.0.0.1 that has sent part of a head; Send adds to it.
class SlowClient {
 public:
  explicit SlowClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    Loopback a(port, false);
    // No blank line is ever sent, so the head stays unfinished and the connection keeps waiting
    // for its request.
    if (::connect(fd_, a.addr(), a.len) == 0) Send("GET / HTTP/1.1\r\n");
  }
  ~SlowClient() { ::close(fd_); }
  // The listener pushes out some of these connections while the test still writes to them.
  // MSG_NOSIGNAL turns the SIGPIPE that would end the process into an error, which is ignored.
  void Send(const std::string& s) { (void)::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

 private:
  int fd_;
};

TEST(Listener, SlowClientsDoNotKeepTheCallbackOut) {
  auto l = Listener::Start(kState).value();
  const int port = l->port();
  // Held by pointer, because the destructor closes the descriptor: a SlowClient copied as the
  // vector grows would have its socket closed with the old element.
  std::vector<std::unique_ptr<SlowClient>> slow;
  // Eighty is well above the 16 connections allowed for one address, so later clients push out
  // earlier ones.
  for (int i = 0; i < 80; ++i) slow.push_back(std::make_unique<SlowClient>(port));
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread trickle([&] {
    // At most 150 rounds of 100 ms, so the thread ends after about 15 seconds even if done is not
    // set.
    for (int i = 0; i < 150 && !done.load(); ++i) {
      for (auto& c : slow) c->Send("X-Slow: 1\r\n");
      ++rounds;
      std::this_thread::sleep_for(100ms);
    }
  });
  while (rounds.load() < 3) std::this_thread::sleep_for(10ms);
  // Sent when at least three rounds have passed, so the places are full and this connection has to
  // push out a slow one to get through.
  std::string answer = Get(port, "/?code=through&state=" + kState, "localhost:" + std::to_string(port));
  done = true;
  trickle.join();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  auto r = l->Wait(Context::Background());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "through");
}

// Whether a socket of this user can bind the address with SO_REUSEPORT, as
// a second listener of another program could.
bool CanShare(int port, bool v6) {
  int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // Both options are set to give sharing its best chance. With SO_REUSEPORT a port is shared only
  // if each socket has set it, so success would show that the listener's socket allows it.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  Loopback a(port, v6);
  int r = ::bind(s, a.addr(), a.len);
  // A bind alone is not enough: only a socket that can also listen would receive connections.
  bool shared = r == 0 && ::listen(s, 4) == 0;
  ::close(s);
  return shared;
}

// A listening socket of another program on a loopback address, bound with
// SO_REUSEPORT as httplib used to; closed when it goes.
struct Holder {
  explicit Holder(bool v6, int port = 0) : fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0)) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    Loopback a(port, v6);
    // The order matters: with port 0 the system picks the port at the bind, and getsockname then
    // writes it into a, from where the next line reads it.
    ok = ::bind(fd, a.addr(), a.len) == 0 && ::listen(fd, 4) == 0 && ::getsockname(fd, a.addr(), &a.len) == 0;
    bound = ok ? a.port() : 0;
  }
  ~Holder() { ::close(fd); }
  int fd;
  bool ok = false;
  int bound = 0;
};

TEST(Listener, APortThatIsTakenIsAStartError) {
  for (bool v6 : {false, true}) {
    Holder held(v6);
    if (!held.ok) {
      EXPECT_TRUE(v6) << "no socket on 127.0.0.1";
      continue;  // no IPv6 on loopback here
    }
    ListenerLimits limits;
    limits.port = held.bound;
    auto l = Listener::Start(kState, limits);
    ASSERT_FALSE(l) << (v6 ? "[::1]" : "127.0.0.1") << " shared with another socket";
    // Start wraps the error with a prefix, so it is looked up with Is and not compared directly.
    EXPECT_TRUE(errors::Is(l.error(), platform::ErrPortInUse)) << l.error().Text();
  }
}

TEST(Listener, NoOtherSocketCanShareItsPort) {
  auto l = Listener::Start(kState).value();
  EXPECT_FALSE(CanShare(l->port(), false));
  // Without a listener on [::1] that side of the port is free, and a socket could rightly bind it.
  if (l->ipv6()) {
    EXPECT_FALSE(CanShare(l->port(), true));
  }
}

}  // namespace
}  // namespace kavelo::auth
