/*
 * Drives the client made by NewCurlClient against servers running inside the test process, so that
 * real sockets, TLS and HTTP/2 are exercised. A test registers its handlers, builds a Request,
 * calls Do and compares the answer with what the handler echoed or counted. Handlers, body sinks
 * and release callbacks run on threads other than the test's, so what they share is atomic,
 * locked, or read only after Do has returned or a thread was joined. The streaming tests feed a
 * BodyStream from a TwoBufferProducer, and the server's short echo is compared with EchoOfPieces.
 */
#include "base/http_curl.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "testing/h2_front.h"
#include "testing/test_server.h"

namespace kavelo::http {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// Sets nothing but the URL, so everything else keeps Request's defaults, among them the method
// GET. Tests change the returned value before they pass it to Do.
Request Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

TEST(CurlClient, GetReturnsStatusHeadersAndBody) {
  auto srv = TestServer::MustStart();
  srv->Handle("GET", "/hello/(\\w+)", [](const httplib::Request& req, httplib::Response& res) {
    // 203 is not httplib's default of 200, so the check below proves that the status really
    // travelled from the handler.
    res.status = 203;
    res.set_header("X-Echo", req.get_header_value("X-Ask"));
    res.set_content("hallo " + std::string(req.matches[1]) + " " + req.get_param_value("q"), "text/plain");
  });
  auto hc = NewCurlClient();
  Request req = Get(srv->URL("/hello/wereld?q=1"));
  req.headers.Set("X-Ask", "vraag");
  auto r = hc->Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 203);
  // The handler set "X-Echo", and this asks for "x-echo": looking up a field must ignore case.
  EXPECT_EQ(r->headers.Get("x-echo"), "vraag");
  EXPECT_EQ(r->headers.Get("Content-Type"), "text/plain");
  EXPECT_EQ(r->body, "hallo wereld 1");
  EXPECT_EQ(r->url, srv->URL("/hello/wereld?q=1"));

  // Any status is an answer, not an error; an unknown path is the server's 404.
  auto missing = hc->Do(Context::Background(), Get(srv->URL("/nergens")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(CurlClient, ReachesTLSServerUnderProductionName) {
  auto srv = TestServer::MustStart({.tls = true, .host_names = {"login.example.org"}});
  srv->Handle("GET", "/token", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("host=" + req.get_header_value("Host"), "text/plain");
  });
  auto hc = NewCurlClient(testing::ClientOptions({srv.get()}));
  // The URL names no port, so the Host header has none either, although the connection goes to the
  // test server's own port.
  auto r = hc->Do(Context::Background(), Get("https://login.example.org/token"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "host=login.example.org");

  // Without the test CA the certificate is refused: verification stays on.
  CurlOptions untrusting;
  // The name is still routed to the running server, so the failure comes from the certificate
  // check and not from a failed lookup or connect.
  untrusting.loopback_hosts["login.example.org"] = srv->port();
  auto refused = NewCurlClient(untrusting)->Do(Context::Background(), Get("https://login.example.org/token"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsNetworkError(refused.error())) << refused.error().Text();

  // A name the certificate does not carry is refused as well.
  auto opts = testing::ClientOptions({srv.get()});
  // The CA is trusted and the server is the same one; the name is all that differs from the
  // request that succeeded.
  opts.loopback_hosts["other.example.org"] = srv->port();
  auto wrong = NewCurlClient(opts)->Do(Context::Background(), Get("https://other.example.org/token"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(IsNetworkError(wrong.error()));
}

TEST(CurlClient, SendsBodiesWithTheirLength) {
  auto srv = TestServer::MustStart();
  srv->Handle("*", "/echo", [](const httplib::Request& req, httplib::Response& res) {
    // A field that was not sent reads as an empty string, so "len=" means no Content-Length at
    // all, while "len=0" means an explicit zero.
    std::string out = req.method + " len=" + req.get_header_value("Content-Length") +
                      " type=" + req.get_header_value("Content-Type") + " body=" + req.body;
    res.set_content(out, "text/plain");
  });
  auto hc = NewCurlClient();
  struct Case {
    std::string method;
    std::string body;
    std::vector<std::string> parts;
    std::string content_type;
    std::string want;
  };
  // POST and PUT announce a length even for an empty body, while GET and DELETE without one
  // announce none. The parts "ab", "", "cde" and "f" go out as one body of 2 + 0 + 3 + 1 = 6
  // bytes. An empty content_type expects no Content-Type, so the form type that libcurl adds to a
  // POST by default must not appear.
  std::vector<Case> cases = {
      {"POST", R"({"a":1})", {}, "application/json", R"(POST len=7 type=application/json body={"a":1})"},
      {"POST", "", {}, "", "POST len=0 type= body="},
      {"PUT", "", {"ab", "", "cde", "f"}, "", "PUT len=6 type= body=abcdef"},
      {"PUT", "", {}, "", "PUT len=0 type= body="},
      {"PATCH", "x=1", {}, "text/plain", "PATCH len=3 type=text/plain body=x=1"},
      {"DELETE", "", {}, "", "DELETE len= type= body="},
      {"GET", "", {}, "", "GET len= type= body="},
  };
  for (const auto& c : cases) {
    Request req = Get(srv->URL("/echo"));
    req.method = c.method;
    req.body = c.body;
    // The loop takes the parts by reference, so their bytes stay in place in cases while Do runs.
    for (const auto& p : c.parts) req.body_parts.push_back(AsBytes(p));
    if (!c.content_type.empty()) req.headers.Set("Content-Type", c.content_type);
    auto r = hc->Do(Context::Background(), req);
    ASSERT_TRUE(r) << c.method << ": " << r.error().Text();
    EXPECT_EQ(r->body, c.want) << c.method;
  }

  // An answer to HEAD may announce a length but never carries a body, so Do has to finish without
  // waiting for one.
  Request head = Get(srv->URL("/echo"));
  head.method = "HEAD";
  auto r = hc->Do(Context::Background(), head);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");

  // A large body goes out at once, without an "Expect: 100-continue" of
  // curl's own, unless the caller asks for one.
  srv->Handle("PUT", "/expect", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("expect=" + req.get_header_value("Expect") + " len=" + std::to_string(req.body.size()),
                    "text/plain");
  });
  // 2 << 20 is 2097152 bytes, large enough that libcurl would by itself add the Expect field over
  // HTTP/1.1.
  std::string big(2 << 20, 'b');
  for (bool ask : {false, true}) {
    Request put = Get(srv->URL("/expect"));
    put.method = "PUT";
    put.body = big;
    if (ask) put.headers.Set("Expect", "100-continue");
    r = hc->Do(Context::Background(), put);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, std::string(ask ? "expect=100-continue" : "expect=") + " len=2097152");
  }
}

TEST(CurlClient, ReadsTheBodyUpToTheLimitPlusOneByte) {
  auto srv = TestServer::MustStart();
  srv->Handle("GET", "/size/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'z'), "application/octet-stream");
  });
  auto hc = NewCurlClient();
  constexpr size_t kLimit = 4 << 20;
  struct Case {
    size_t size;
    size_t want;
  };
  // The one byte beyond the limit lets a caller tell a body that just fits from one that was cut.
  // With a limit of 4194304, a body of 4294304 bytes comes back as 4194305, and one of exactly
  // 4194304 comes back whole. Cutting is not an error: Do still returns the answer with its
  // status.
  for (auto c : {Case{0, 0}, Case{kLimit, kLimit}, Case{kLimit + 1, kLimit + 1}, Case{kLimit + 100000, kLimit + 1}}) {
    Request req = Get(srv->URL("/size/" + std::to_string(c.size)));
    req.max_response_bytes = kLimit;
    auto r = hc->Do(Context::Background(), req);
    ASSERT_TRUE(r) << c.size << ": " << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), c.want) << c.size;
  }
}

TEST(CurlClient, BodySinkGetsThePiecesAndMayStop) {
  auto srv = TestServer::MustStart();
  std::string big(3 << 20, 'q');
  srv->Handle("GET", "/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  auto hc = NewCurlClient();
  size_t got = 0;
  Request req = Get(srv->URL("/big"));
  // The limit equals the body's 3145728 bytes, so it cuts nothing off before the sink has seen it
  // all.
  req.max_response_bytes = big.size();
  req.body_sink = [&](ByteView piece) {
    got += piece.size();
    return true;
  };
  auto r = hc->Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(got, big.size());
  // Bytes given to the sink are not collected in the answer as well.
  EXPECT_EQ(r->body, "");

  // A sink that refuses ends the transfer; the answer so far is returned.
  got = 0;
  req.body_sink = [&](ByteView piece) {
    // The refused piece is counted too. A piece is only a part of the body, so got stays below
    // 3145728 unless the client goes on after the refusal.
    got += piece.size();
    return false;
  };
  r = hc->Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(got, big.size());
}

TEST(CurlClient, FollowsRedirectsOnlyWhenAsked) {
  auto srv = TestServer::MustStart();
  srv->Handle("GET", "/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/to", 302);
    res.set_content("moved", "text/plain");
  });
  srv->Handle("GET", "/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "1");
    res.set_content("here", "text/plain");
  });
  auto hc = NewCurlClient();
  auto r = hc->Do(Context::Background(), Get(srv->URL("/from")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "here");
  // The answer carries the URL that was finally reached, with the relative "/to" resolved against
  // the server's origin.
  EXPECT_EQ(r->url, srv->URL("/to"));
  EXPECT_FALSE(r->headers.Has("Location"));  // only the final answer's fields

  Request stay = Get(srv->URL("/from"));
  stay.follow_redirects = false;
  r = hc->Do(Context::Background(), stay);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  // Without following, the field comes back just as the server sent it, still relative.
  EXPECT_EQ(r->headers.Get("Location"), "/to");
  EXPECT_EQ(r->body, "moved");
}

TEST(CurlClient, HandsEachStreamedPieceBackOnceReadAndThenNeverRewinds) {
  auto srv = TestServer::MustStart();
  srv->Handle("PUT", "/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("body=" + req.body, "text/plain");
  });
  // A 307 keeps the method and the body, so curl must send the body again.
  srv->Handle("PUT", "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
  auto hc = NewCurlClient();
  std::string big(300000, 'x');  // more than one read of curl's
  std::vector<std::string> parts = {"ab", "", big, "f"};

  struct Case {
    std::string path;
    bool stream;  // a stream that hands buffers back, or plain body parts
    bool ok;
    std::vector<size_t> want_released;
  };
  // The pieces are 2, 0, 300000 and 1 bytes long. The empty one at index 1 is never reported as
  // released, hence {0, 2, 3}. Plain body parts stay available for the whole request, so they can
  // be sent again after the 307 and nothing is released.
  std::vector<Case> cases = {
      {"/echo", true, true, {0, 2, 3}},
      {"/moved", false, true, {}},
      // The buffers were handed back before the redirect: sending them again
      // could send other bytes, so the request fails instead.
      {"/moved", true, false, {0, 2, 3}},
  };
  for (const auto& c : cases) {
    Request req = Get(srv->URL(c.path));
    req.method = "PUT";
    std::vector<size_t> sizes;
    for (const auto& p : parts) sizes.push_back(p.size());
    // The stream is built from the sizes alone; the bytes follow with Put.
    BodyStream body(sizes);
    std::vector<size_t> released;  // only the client's thread writes it during Do
    if (c.stream) {
      // The callback is set before the first Put and before Do, so no release can go unnoticed.
      body.OnReleased([&released](size_t i) { released.push_back(i); });
      for (size_t i = 0; i < parts.size(); ++i) ASSERT_TRUE(body.Put(i, AsBytes(parts[i])));
      req.body_stream = &body;
    } else {
      for (const auto& p : parts) req.body_parts.push_back(AsBytes(p));
    }
    auto r = hc->Do(Context::Background(), req);
    // Checked before the outcome, so the failing redirect also has to show that each filled piece
    // was released once, in order.
    EXPECT_EQ(released, c.want_released) << c.path;
    if (!c.ok) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_TRUE(IsNetworkError(r.error())) << r.error().Text();
      continue;
    }
    ASSERT_TRUE(r) << c.path << ": " << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "body=ab" + big + "f") << c.path;
  }
}

// The request goes out before its later pieces exist: it waits for each,
// however long that takes (waiting for the producer is not a stalled
// network), and reuses a buffer the producer got back for a later piece.
// Puts the pieces of a body from a thread of its own through two reused
// buffers: piece i goes into buffer i % 2 once the client has handed back
// piece i - 2, and piece pause_at comes only after a wait of pause. Piece i
// is all 'a' + i.
class TwoBufferProducer {
 public:
  // The thread and the release callback keep references to body and to this object, so body has to
  // be declared before the producer and live longer. With 6 pieces, 0 and 1 go out at once, 2
  // waits for 0 to come back, 3 for 1, and so on.
  TwoBufferProducer(BodyStream& body, size_t pieces, size_t piece_size, size_t pause_at,
                    std::chrono::milliseconds pause)
      : back_(pieces, false) {
    std::string* buffers = buffers_;
    // Both buffers get their full size here and are only overwritten later, so their storage does
    // not move while the client may be reading it. piece_size must equal the size that body was
    // given for each piece.
    buffers[0] = buffers[1] = std::string(piece_size, 0);
    // Registered before the thread starts, so a piece released right after its Put is still
    // recorded.
    body.OnReleased([this](size_t i) {
      // Runs on the client's thread. The lock is needed even for different pieces, because
      // vector<bool> packs its elements as bits into shared words.
      std::lock_guard lock(mu_);
      back_[i] = true;
      cv_.notify_all();
    });
    thread_ = std::thread([this, &body, pieces, pause_at, pause] {
      for (size_t i = 0; i < pieces; ++i) {
        // The first two pieces find both buffers unused. For later ones the lock ends with this
        // block, so neither the pause nor the filling holds up the callback.
        if (i >= 2) {
          std::unique_lock lock(mu_);
          // The condition is tested before sleeping, so a release that came earlier is not missed.
          cv_.wait(lock, [&] { return back_[i - 2]; });
        }
        if (i == pause_at) std::this_thread::sleep_for(pause);
        std::string& buf = buffers_[i % 2];
        // Overwrites piece i - 2, which is allowed only because the client has handed it back.
        // Piece 3, for example, fills buffer 1 with 'd' over the 'b' of piece 1.
        std::fill(buf.begin(), buf.end(), static_cast<char>('a' + i));
        body.Put(i, AsBytes(buf));
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the program, and the thread uses the
  // members below, so it must finish first. It finishes once its last piece is put, which needs
  // pieces 0 to pieces - 3 handed back.
  ~TwoBufferProducer() { Join(); }

  // May be called twice: after the first join the thread is no longer joinable, so the
  // destructor's call does nothing.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Which pieces the client has handed back; call after Join.
  const std::vector<bool>& back() const { return back_; }

 private:
  std::string buffers_[2];
  // Guards back_, which the client's thread writes and the producer's thread reads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> back_;
  std::thread thread_;
};

// Gives what EchoSizeAndEnds answers for a producer's body: 6 pieces of 262144 bytes make
// "1572864:aaafff". Needs at least one piece of 3 bytes or more.
std::string EchoOfPieces(size_t pieces, size_t piece_size) {
  std::string first(3, 'a'), last(3, static_cast<char>('a' + pieces - 1));
  return std::to_string(pieces * piece_size) + ":" + first + last;
}

// Answers with the size and the two ends instead of the whole body, which keeps a failed
// comparison readable. The body must have at least 3 bytes, since size() - 3 is unsigned and would
// wrap.
void EchoSizeAndEnds(const httplib::Request& req, httplib::Response& res) {
  res.set_content(std::to_string(req.body.size()) + ":" + req.body.substr(0, 3) + req.body.substr(req.body.size() - 3),
                  "text/plain");
}

TEST(CurlClient, StreamedBodyWaitsForPiecesPutWhileItIsSent) {
  auto srv = TestServer::MustStart();
  srv->Handle("PUT", "/echo", EchoSizeAndEnds);
  CurlOptions opts;
  // A third of the producer's 600ms pause, so a client that took waiting for a piece for a stall
  // would fail here.
  opts.stall_timeout = 200ms;
  auto hc = NewCurlClient(opts);

  constexpr size_t kPiece = 256 * 1024;
  constexpr size_t kPieces = 6;
  BodyStream body(std::vector<size_t>(kPieces, kPiece));
  TwoBufferProducer producer(body, kPieces, kPiece, 3, 600ms);  // longer than the stall limit
  Request req = Get(srv->URL("/echo"));
  req.method = "PUT";
  req.body_stream = &body;
  auto r = hc->Do(Context::Background(), req);
  producer.Join();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, EchoOfPieces(kPieces, kPiece));
  // back_ is read without its lock: the producer's thread has ended, and the last two releases,
  // which it never waits for, came before Do returned.
  EXPECT_EQ(producer.back(), std::vector<bool>(kPieces, true));

  // A piece that never comes: the request ends with its context.
  BodyStream stuck(std::vector<size_t>{10, 10});
  std::string first(10, 'z');
  stuck.Put(0, AsBytes(first));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The init-capture gives the thread its own copy of cancel, which is a structured binding that
  // not every compiler lets a lambda capture by name.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  req.body_stream = &stuck;
  r = hc->Do(ctx, req);
  // Joined before the checks, because a failing ASSERT returns from the test and would destroy a
  // joinable thread.
  canceller.join();
  ASSERT_FALSE(r);
  // The cancel comes after 300ms, past the stall limit of 200ms, so this also shows that the
  // missing piece was not taken for a stalled network.
  EXPECT_EQ(r.error(), errors::Canceled);
}

TEST(CurlClient, StreamedBodiesPauseAndContinueOverHTTP2) {
  // Three uploads share one HTTP/2 connection (one worker), and each waits
  // for one of its pieces longer than the stall limit while the others go on.
  auto srv = TestServer::MustStart();
  // Guards via, since the three uploads may be handled on different server threads at once.
  std::mutex via_mu;
  std::vector<std::string> via;
  srv->Handle("PUT", "/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(via_mu);
    via.push_back(req.get_header_value("Via"));
    EchoSizeAndEnds(req, res);
  });
  auto front = testing::H2Front::Start(*srv);
  ASSERT_TRUE(front) << front.error().Text();
  CurlOptions opts;
  opts.stall_timeout = 200ms;
  // One worker means one multi handle and one connection cache, without which the uploads could
  // not share a connection.
  opts.workers = 1;
  (*front)->AddTo(opts);
  auto hc = NewCurlClient(opts);

  constexpr size_t kPiece = 256 * 1024;
  constexpr size_t kPieces = 6;
  std::vector<std::thread> uploads;
  std::vector<std::string> answers(3);
  for (size_t u = 0; u < 3; ++u) {
    uploads.emplace_back([&, u] {
      BodyStream body(std::vector<size_t>(kPieces, kPiece));
      // The uploads pause before pieces 1, 3 and 5, so each stops at a different point of its
      // body.
      TwoBufferProducer producer(body, kPieces, kPiece, 1 + 2 * u, 600ms);
      Request req = Get((*front)->URL("/echo"));
      req.method = "PUT";
      req.body_stream = &body;
      auto r = hc->Do(Context::Background(), req);
      producer.Join();
      // Each thread writes only its own slot of a vector that no longer grows, so no lock is
      // needed. An error's text is stored as well and then shows up in the comparison.
      answers[u] = r ? r->body : r.error().Text();
    });
  }
  for (auto& t : uploads) t.join();
  EXPECT_EQ(answers, std::vector<std::string>(3, EchoOfPieces(kPieces, kPiece)));
  EXPECT_EQ(via, std::vector<std::string>(3, "2 nghttpx"));  // the client spoke HTTP/2
}

TEST(CurlClient, ContextEndingMidBodyAbortsWithTheContextsError) {
  auto srv = TestServer::MustStart();
  srv->Handle("GET", "/stall", [&](const httplib::Request&, httplib::Response& res) {
    srv->Stall(res, std::string(1000, 'a'), 1 << 20);
  });
  auto hc = NewCurlClient();

  auto [ctx, cancel] = WithCancel(Context::Background());
  // Atomic because the sink sets it on the client's thread while the canceller polls it.
  std::atomic<bool> got_bytes = false;
  Request req = Get(srv->URL("/stall"));
  req.body_sink = [&](ByteView) {
    got_bytes = true;
    return true;
  };
  // Cancels only after the sink has seen bytes, so the abort falls in the middle of the body and
  // not before the headers.
  std::thread canceller([&, cancel = cancel] {
    while (!got_bytes) std::this_thread::sleep_for(1ms);
    cancel();
  });
  auto r = hc->Do(ctx, req);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::Canceled);

  // Far shorter than the default stall limit of 120 seconds, so the context is what ends this
  // request, and its error must differ from that of a cancel.
  auto [short_ctx, c2] = WithTimeout(Context::Background(), 200ms);
  r = hc->Do(short_ctx, Get(srv->URL("/stall")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::DeadlineExceeded);

  // An ended context sends nothing.
  int before = srv->Requests();
  // ctx was cancelled above; the unchanged request count proves that the server was not reached.
  r = hc->Do(ctx, Get(srv->URL("/stall")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::Canceled);
  EXPECT_EQ(srv->Requests(), before);
}

TEST(CurlClient, TransportFailuresAreNetworkErrors) {
  auto srv = TestServer::MustStart();
  srv->Handle("GET", "/cut", [&](const httplib::Request&, httplib::Response& res) {
    // Only 5000 of the announced 100000 bytes arrive. The status was already received by then, yet
    // a body cut short has to be a failure and not a shorter answer.
    srv->Truncate(res, std::string(5000, 'b'), 100000);
  });
  srv->Handle("GET", "/stall", [&](const httplib::Request&, httplib::Response& res) {
    srv->Stall(res, "abc", 1000);
  });
  srv->Handle("GET", "/slow", [&](const httplib::Request&, httplib::Response& res) {
    srv->WaitUntilStopped(10s);
    res.set_content("late", "text/plain");
  });
  CurlOptions opts;
  // One limit for each way of hanging: /stall stops inside its body and meets this one, while
  // /slow sends no headers and meets response_header_timeout.
  opts.stall_timeout = 1s;
  opts.response_header_timeout = 1s;
  auto hc = NewCurlClient(opts);

  uint16_t closed_port;
  {
    // The server is gone at the end of this block, which leaves a port number where nothing
    // listens.
    auto gone = TestServer::MustStart();
    closed_port = gone->port();
  }
  for (std::string url : {srv->URL("/cut"), srv->URL("/stall"), srv->URL("/slow"),
                          "http://127.0.0.1:" + std::to_string(closed_port) + "/"}) {
    auto r = hc->Do(Context::Background(), Get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(IsNetworkError(r.error())) << url << ": " << r.error().Text();
    // The client's own time limits must not look like the caller's context ending, as callers
    // treat the two differently.
    EXPECT_FALSE(errors::IsCancellation(r.error()));
  }

  auto bad = hc->Do(Context::Background(), Get("ftp://127.0.0.1/x"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(IsNetworkError(bad.error()));
}

TEST(CurlClient, ReusesConnections) {
  for (bool tls : {false, true}) {
    auto srv = TestServer::MustStart({.tls = tls});
    srv->Handle("GET", "/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    srv->Handle("PUT", "/put", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
    auto hc = NewCurlClient(testing::ClientOptions({srv.get()}));
    std::string body(10000, 'x');
    for (int i = 0; i < 100; ++i) {
      // Even rounds PUT 10000 bytes and get a 201 without a body, odd ones GET a short body, so a
      // connection must remain usable after both kinds of exchange.
      Request req = Get(srv->URL(i % 2 ? "/ping" : "/put"));
      if (i % 2 == 0) {
        req.method = "PUT";
        req.body = body;
      }
      auto r = hc->Do(Context::Background(), req);
      ASSERT_TRUE(r) << r.error().Text();
    }
    EXPECT_EQ(srv->Requests(), 100);
    EXPECT_LE(srv->Connections(), 2) << (tls ? "https" : "http");
  }
}

TEST(CurlClient, ServesConcurrentCallers) {
  auto srv = TestServer::MustStart();
  srv->Handle("POST", "/sum", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.body.size()), "text/plain");
  });
  auto hc = NewCurlClient();
  std::atomic<int> ok = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // t * 1000 + i is different for each request, from 0 to 5024, so an answer delivered to
        // the wrong caller would not match its size.
        std::string body(static_cast<size_t>(t * 1000 + i), 'c');
        Request req = Get(srv->URL("/sum"));
        req.method = "POST";
        req.body = body;
        auto r = hc->Do(Context::Background(), req);
        if (r && r->status == 200 && r->body == std::to_string(body.size())) ok++;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 6 threads with 25 requests each. The threads only count successes, and the check is made once
  // all are joined.
  EXPECT_EQ(ok, 150);
  EXPECT_LE(srv->Connections(), 8);  // at most 8 to one host
}

// Transfers at the same time run on different worker threads (the body
// sink runs on a transfer's own); requests one after another stay on one.
TEST(CurlClient, SpreadsConcurrentTransfersOverItsWorkers) {
  auto srv = TestServer::MustStart();
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  srv->Handle("GET", "/together", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // Holds each answer until all three requests have arrived, so that the transfers surely
    // overlap; otherwise one could end before the next begins and share its worker. Waiting
    // releases mu and lets the other handlers in. The 10 second bound turns a client that sends
    // them one by one into a failed check instead of a hang.
    cv.wait_for(lock, 10s, [&] { return arrived >= 3; });
    res.set_content("x", "text/plain");
  });
  srv->Handle("GET", "/alone", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  CurlOptions opts;
  opts.workers = 3;
  auto hc = NewCurlClient(opts);
  // Returns the id of the thread that ran the sink. The answer must have a body, or the sink would
  // have nothing to receive and id would keep its empty value. EXPECT is used because ASSERT's
  // plain return does not fit a lambda that returns a value.
  auto thread_of = [&](const std::string& path) {
    std::thread::id id;
    Request req = Get(srv->URL(path));
    req.body_sink = [&id](ByteView) {
      id = std::this_thread::get_id();
      return true;
    };
    EXPECT_TRUE(hc->Do(Context::Background(), req));
    return id;
  };
  std::vector<std::thread::id> ids(3);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < 3; ++i) callers.emplace_back([&, i] { ids[i] = thread_of("/together"); });
  for (auto& c : callers) c.join();
  EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), 3u);

  std::set<std::thread::id> alone;
  // Each Do returns before the next starts, so the workers tie at no transfers and the first of
  // them is chosen every time.
  for (int i = 0; i < 5; ++i) alone.insert(thread_of("/alone"));
  EXPECT_EQ(alone.size(), 1u);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Keeps only the pointer to the name, so pass a literal or a string that lives longer. The old
  // value is copied before setenv, which may invalidate what getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An empty optional means that the variable was not set, which differs from set to an empty
    // value, so it is removed again.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CurlClient, TakesTheProxyFromTheEnvironment) {
  auto proxy = TestServer::MustStart();
  std::atomic<int> proxied = 0;
  // A proxy receives the absolute URL as the request's target, so the pattern covers scheme and
  // host too. The name proxied.example need not resolve, since the client connects to the proxy
  // instead.
  proxy->Handle("GET", "http://proxied\\.example/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    proxied++;
    res.set_content("via proxy: " + std::string(req.matches[1]), "text/plain");
  });
  auto direct = TestServer::MustStart();
  direct->Handle("GET", "/d", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });

  // For plain http URLs curl reads this variable in lower case only. Both variables are set before
  // the client is made and, being declared earlier, are restored after hc is released.
  ScopedEnv http_proxy("http_proxy", proxy->Origin());
  ScopedEnv no_proxy("no_proxy", "127.0.0.1");
  auto hc = NewCurlClient();
  auto r = hc->Do(Context::Background(), Get("http://proxied.example/pad"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "via proxy: pad");
  EXPECT_EQ(proxied, 1);

  // no_proxy names hosts that are reached directly.
  r = hc->Do(Context::Background(), Get(direct->URL("/d")));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "direct");
  EXPECT_EQ(proxied, 1);
  EXPECT_EQ(direct->Requests(), 1);
}

}  // namespace
}  // namespace kavelo::http

