// The devserver's connections under clients that misbehave: bodies that are
// refused or never come, ambiguous framing, heads sent one line at a time,
// a stop while connections wait, and a second server on a port that is
// taken. All on 127.0.0.1, raw bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "devserver/server.h"
#include "devserver/test_client.h"
#include "platform/http_server.h"

namespace kavelo::devserver {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::NewTestID;
using testing::RawConnection;
using testing::Reply;
using testing::StatusLines;

constexpr auto kLimit = 15s;  // a bound on every wait for the server, not a measure of it
const std::string kAnn = "Authorization: Bearer dev:ann@example.org\r\n";
const std::string kSmuggled = "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAnn + "\r\n";

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(testing::TestOptions(dir_.path(), clock_)); }

  void Start(Options o) {
    srv_.reset();
    auto s = Server::Start(std::move(o));
    ASSERT_TRUE(s) << s.error().Text();
    srv_ = std::move(*s);
    ann_ = std::make_unique<Client>(srv_->Origin(), "dev:ann@example.org");
  }

  std::string BoxJSON(const std::string& id) const {
    return R"({"id":")" + id + R"(","recipientEmail":"rita@example.org","expiresAt":")" +
           FormatRFC3339(clock_.Now() + 48h) + R"("})";
  }

  // A one-chunk file in a new box; its block address's path.
  std::string BlockPath() {
    std::string box = NewTestID(), file = NewTestID();
    Reply b = ann_->Post("/api/v1/boxes", *json::Parse(BoxJSON(box)));
    EXPECT_EQ(b.status, 201) << b.body;
    Reply t = ann_->Post("/api/v1/boxes/" + box + "/files", {{"fileId", file}, {"chunks", 1}, {"cipherSize", 116}});
    EXPECT_EQ(t.status, 200) << t.body;
    std::string tmpl = t.JSON()["urlTemplate"];
    return testing::PathOf(tmpl.replace(tmpl.find("{blockId}"), 9, "MDAwMDAwMDA%3D"));
  }

  testing::TempDir dir_;
  testing::TestClock clock_;
  std::unique_ptr<Server> srv_;
  std::unique_ptr<Client> ann_;
};

TEST_F(ConnectionTest, ARefusedBodyIsNeverReadAsTheNextRequest) {
  const std::string block = BlockPath();
  struct Case {
    const char* name;
    std::string head;  // the body that follows is a second request
    int status;
  };
  const Case cases[] = {
      {"JSON body over every limit", "POST /api/v1/boxes HTTP/1.1\r\nHost: x\r\n" + kAnn + "Content-Length: 104857600\r\n",
       413},
      {"block of the wrong length", "PUT " + block + " HTTP/1.1\r\nHost: x\r\nContent-Length: 41943040\r\n", 400},
      {"block to an unknown address",
       "PUT /storage/" + NewTestID() + "/" + NewTestID() +
           "/blocks?sig=nothing&blockid=MDAwMDAwMDA%3D HTTP/1.1\r\nHost: x\r\nContent-Length: 41943040\r\n",
       403},
      {"JSON body without a token", "POST /api/v1/boxes HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n", 401},
  };
  for (const Case& c : cases) {
    RawConnection conn(srv_->Port());
    ASSERT_TRUE(conn.connected()) << c.name;
    conn.Send(c.head + "\r\n");
    std::string answer = conn.ReadAnswer(kLimit);
    EXPECT_EQ(StatusLines(answer), std::vector<int>{c.status}) << c.name << "\n" << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(answer.find("Keep-Alive:"), std::string::npos) << c.name;
    // The body comes after the answer, as a client that does not look at
    // answers early would send it.
    conn.Send(kSmuggled);
    auto rest = conn.ReadToClose(kLimit);
    EXPECT_EQ(StatusLines(rest.bytes), std::vector<int>{}) << c.name << "\n" << rest.bytes;
    EXPECT_TRUE(rest.closed) << c.name;
  }
  // A body that the handler does take leaves the connection open for more.
  RawConnection conn(srv_->Port());
  std::string body = BoxJSON(NewTestID());
  conn.Send("POST /api/v1/boxes HTTP/1.1\r\nHost: x\r\n" + kAnn + "Content-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body + kSmuggled.substr(0, kSmuggled.size() - 2) + "Connection: close\r\n\r\n");
  EXPECT_EQ(StatusLines(conn.ReadToClose(kLimit).bytes), (std::vector<int>{201, 200}));
}

TEST_F(ConnectionTest, UnauthenticatedUploadsAreRefusedBeforeTheirBody) {
  // Only the head is sent: an answer shows that the server did not wait
  // for the body.
  const std::string box = NewTestID();
  const char* auths[] = {"", "Authorization: Bearer nonsense\r\n"};
  for (const char* auth : auths) {
    for (std::string framing : {"Content-Length: 10485760\r\n", "Transfer-Encoding: chunked\r\n"}) {
      RawConnection conn(srv_->Port());
      conn.Send("POST /api/v1/boxes/" + box + "/files HTTP/1.1\r\nHost: x\r\n" + auth + framing + "\r\n");
      auto got = conn.ReadToClose(kLimit);
      EXPECT_EQ(StatusLines(got.bytes), std::vector<int>{401}) << auth << framing << got.bytes;
      EXPECT_TRUE(got.closed) << framing;
    }
  }
}

TEST_F(ConnectionTest, AmbiguousFramingIsRefused) {
  auto send = [&](const std::string& framing, const std::string& body) {
    RawConnection conn(srv_->Port());
    conn.Send("POST /api/v1/boxes HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + kAnn + framing + "\r\n" + body);
    auto got = conn.ReadToClose(kLimit);
    auto st = StatusLines(got.bytes);
    return st.empty() ? 0 : st.front();
  };
  auto chunked = [](const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string framing;
    bool chunk;
  };
  std::string body = BoxJSON(NewTestID());
  std::string len = std::to_string(body.size());
  const Case refused[] = {
      {"two different lengths", "Content-Length: " + len + "\r\nContent-Length: " + len + "0\r\n", false},
      {"length and chunked", "Content-Length: " + len + "\r\nTransfer-Encoding: chunked\r\n", true},
      {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: " + len + "\r\n", false},
      {"a coding other than chunked", "Transfer-Encoding: gzip, chunked\r\n", true},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", true},
      {"a length with a sign", "Content-Length: +" + len + "\r\n", false},
      {"a list of lengths", "Content-Length: " + len + ", " + len + "\r\n", false},
  };
  for (const Case& c : refused) {
    std::string id = NewTestID();
    std::string b = BoxJSON(id);
    EXPECT_EQ(send(c.framing, c.chunk ? chunked(b) : b), 400) << c.name;
    EXPECT_EQ(ann_->Get("/api/v1/boxes/" + id).status, 404) << c.name;  // nothing was created
  }
  // Sound framing, the same length twice included, is taken.
  EXPECT_EQ(send("Content-Length: " + len + "\r\n", body), 201);
  EXPECT_EQ(send("Transfer-Encoding: chunked\r\n", chunked(BoxJSON(NewTestID()))), 201);
  std::string again = BoxJSON(NewTestID());
  std::string n = std::to_string(again.size());
  EXPECT_EQ(send("Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n", again), 201);
}

// Connections that each send their head one line at a time, from one
// thread; Trickle sends every connection its next line.
struct SlowClients {
  SlowClients(int port, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<RawConnection>(port));
      conns.back()->Send("GET /api/v1/config HTTP/1.1\r\nHost: x\r\n");
    }
  }
  void Trickle() {
    for (auto& c : conns) c->Send("X-Slow: 1\r\n");
  }
  std::vector<std::unique_ptr<RawConnection>> conns;
};

TEST_F(ConnectionTest, SlowClientsDoNotHoldUpOthers) {
  SlowClients slow(srv_->Port(), 80);
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread trickle([&] {
    for (int i = 0; i < 150 && !done.load(); ++i) {
      slow.Trickle();
      ++rounds;
      std::this_thread::sleep_for(100ms);
    }
  });
  // The slow ones have been at it for a while before the normal one comes.
  while (rounds.load() < 3) std::this_thread::sleep_for(10ms);
  RawConnection normal(srv_->Port());
  normal.Send("GET /api/v1/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto got = normal.ReadToClose(kLimit);
  done = true;
  trickle.join();
  EXPECT_EQ(StatusLines(got.bytes), std::vector<int>{200}) << got.bytes;
}

TEST_F(ConnectionTest, AHeadThatNeverEndsIsCutAtItsDeadline) {
  Options o = testing::TestOptions(dir_.path() / "cut", clock_);
  o.head_timeout = 300ms;
  Start(std::move(o));
  RawConnection conn(srv_->Port());
  conn.Send("GET /api/v1/config HTTP/1.1\r\nHost: x\r\n");
  // Each line comes well within any per-read timeout; the head as a whole
  // is late. The loop's length only bounds the test.
  bool cut = false;
  for (int i = 0; i < 200 && !cut; ++i) {
    std::this_thread::sleep_for(50ms);
    cut = !conn.Send("X-Slow: 1\r\n") || conn.EndedByServer();
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(conn.ReadToClose(kLimit).closed);
  EXPECT_EQ(ann_->Get("/api/v1/config").status, 200);
}

TEST_F(ConnectionTest, ANewClientTakesThePlaceOfTheOldestSlowOne) {
  Options o = testing::TestOptions(dir_.path() / "few", clock_);
  o.max_connections_per_client = 4;
  o.head_timeout = 120s;  // only giving way ends a slow connection here
  Start(std::move(o));
  SlowClients slow(srv_->Port(), 6);
  auto ended = [&] {
    int n = 0;
    for (auto& c : slow.conns) n += c->EndedByServer() ? 1 : 0;
    return n;
  };
  // The fifth and sixth push out two others; the loop only bounds the wait.
  for (int i = 0; i < 1500 && ended() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ended(), 2);
  RawConnection normal(srv_->Port());
  normal.Send("GET /api/v1/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto got = normal.ReadToClose(kLimit);
  EXPECT_EQ(StatusLines(got.bytes), std::vector<int>{200}) << got.bytes;
  EXPECT_EQ(ended(), 3);
}

TEST_F(ConnectionTest, StopEndsConnectionsThatAreStillWaiting) {
  Options o = testing::TestOptions(dir_.path() / "stop", clock_);
  // Nothing but the stop may end these connections: a stop that leaves
  // their threads waiting for their deadlines would not return for an hour
  // (Winsock, unlike Linux, does not wake a wait on a socket that another
  // thread shuts down).
  o.head_timeout = std::chrono::hours(1);
  Start(std::move(o));
  RawConnection half(srv_->Port());
  ASSERT_TRUE(half.Send("GET /api/v1/config HTTP/1.1\r\nHost: x\r\n"));
  RawConnection kept(srv_->Port());
  ASSERT_TRUE(kept.Send("GET /api/v1/config HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_NE(kept.ReadAnswer(kLimit).find("HTTP/1.1 200"), std::string::npos);
  srv_->Stop();
  EXPECT_TRUE(half.ReadToClose(kLimit).closed);
  EXPECT_TRUE(kept.ReadToClose(kLimit).closed);
}

TEST_F(ConnectionTest, ATakenPortIsAStartError) {
  Options o = testing::TestOptions(dir_.path() / "second", clock_);
  o.port = srv_->Port();
  auto second = Server::Start(std::move(o));
  ASSERT_FALSE(second) << "a second server shares port " << srv_->Port();
  EXPECT_TRUE(errors::Is(second.error(), platform::ErrPortInUse)) << second.error().Text();
  EXPECT_NE(second.error().Text().find("127.0.0.1:" + std::to_string(srv_->Port())), std::string::npos)
      << second.error().Text();
  EXPECT_EQ(ann_->Get("/api/v1/config").status, 200);  // the first one serves on
}

}  // namespace
}  // namespace kavelo::devserver
