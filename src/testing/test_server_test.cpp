#include "testing/test_server.h"

#ifndef _WIN32
#include "testing/test_ca.h"
#endif

#include <gtest/gtest.h>

namespace kavelo::testing {
namespace {

http::Request Req(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

TEST(TestServer, RoutesByMethodAndPathLastAddedFirst) {
  auto srv = TestServer::MustStart();
  srv->Handle("*", "/items/.*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("any " + req.method, "text/plain");
  });
  srv->Handle("GET", "/items/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("item " + std::string(req.matches[1]), "text/plain");
  });
  auto hc = NewClient({srv.get()});
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{{"GET", "/items/42", 200, "item 42"},
                                         {"GET", "/items/x", 200, "any GET"},
                                         {"DELETE", "/items/42", 200, "any DELETE"},
                                         {"HEAD", "/items/42", 200, ""},
                                         {"GET", "/other", 404, ""}}) {
    auto r = hc->Do(Context::Background(), Req(c.method, srv->URL(c.path)));
    ASSERT_TRUE(r) << c.method << " " << c.path << ": " << r.error().Text();
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r->body, c.body) << c.method << " " << c.path;
  }
  EXPECT_EQ(srv->Requests(), 5);
  EXPECT_EQ(srv->Connections(), 1);
}

// Several servers under their names through one client, as a test of a
// module meets them (a box server and its storage): each request reaches
// the server whose name it carries, also when one connection of the client
// goes from one to the other, and a name without a live server is a network
// failure, as an unknown host is.
TEST(TestServer, ServersUnderTheirNamesThroughOneClient) {
  auto a = TestServer::MustStart({.host_names = {"a.example.test"}});
  auto b = TestServer::MustStart({.host_names = {"b.example.test"}});
  for (auto* s : {a.get(), b.get()}) {
    std::string name = s == a.get() ? "a" : "b";
    s->Handle("*", "/who", [name](const httplib::Request& req, httplib::Response& res) {
      res.set_content(name + " " + req.get_header_value("Host") + " " + req.target + " " + req.body, "text/plain");
    });
  }
  auto hc = NewClient({a.get(), b.get()});
  EXPECT_EQ(a->NamedOrigin(), "http://a.example.test");
  struct Case {
    std::string method, url, body, want;
  };
  for (const auto& c : std::vector<Case>{{"GET", "http://a.example.test/who?x=1", "", "a a.example.test /who?x=1 "},
                                         {"PUT", "http://b.example.test/who", "bytes", "b b.example.test /who bytes"},
                                         {"GET", "http://A.Example.Test/who", "", "a"},
                                         {"POST", b->URL("/who"), "direct", "b 127.0.0.1"}}) {
    auto req = Req(c.method, c.url);
    req.body = c.body;
    auto r = hc->Do(Context::Background(), req);
    ASSERT_TRUE(r) << c.url << ": " << r.error().Text();
    EXPECT_EQ(r->status, 200) << c.url;
    EXPECT_TRUE(r->body.starts_with(c.want)) << c.url << ": " << r->body;
  }
  EXPECT_EQ(a->Requests(), 2);
  EXPECT_EQ(b->Requests(), 2);

  auto unknown = hc->Do(Context::Background(), Req("GET", "http://c.example.test/who"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(http::IsNetworkError(unknown.error())) << unknown.error().Text();
  b.reset();
  auto gone = hc->Do(Context::Background(), Req("GET", "http://b.example.test/who"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(http::IsNetworkError(gone.error())) << gone.error().Text();
  EXPECT_TRUE(hc->Do(Context::Background(), Req("GET", "http://a.example.test/who")));
}

// A server that dies mid-answer or stalls reaches the client as it was:
// a network failure and a wait that only the context ends, not an answer
// made up on the way.
TEST(TestServer, TruncatedAndStalledAnswers) {
  auto srv = TestServer::MustStart({.host_names = {"faults.example.test"}});
  srv->Handle("GET", "/cut", [&](const httplib::Request&, httplib::Response& res) { srv->Truncate(res, "abc", 100); });
  srv->Handle("GET", "/stall", [&](const httplib::Request&, httplib::Response& res) { srv->Stall(res, "abc", 100); });
  auto hc = NewClient({srv.get()});
  auto cut = hc->Do(Context::Background(), Req("GET", srv->NamedOrigin() + "/cut"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(http::IsNetworkError(cut.error())) << cut.error().Text();
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto stalled = hc->Do(ctx, Req("GET", srv->NamedOrigin() + "/stall"));
  cancel();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), errors::DeadlineExceeded);
}

// TLS servers exist on Linux only (no OpenSSL for MinGW).
#ifndef _WIN32
TEST(TestServer, TLSUnderSeveralNames) {
  auto srv = TestServer::MustStart({.tls = true, .host_names = {"graph.example.com", "*.sharepoint.example.com"}});
  srv->Handle("GET", "/", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  auto opts = ClientOptions({srv.get()});
  opts.loopback_hosts["tenant.sharepoint.example.com"] = srv->port();
  auto hc = http::NewCurlClient(opts);
  for (std::string url : {srv->NamedOrigin() + "/", std::string("https://tenant.sharepoint.example.com/"),
                          srv->URL("/"), "https://localhost:" + std::to_string(srv->port()) + "/"}) {
    auto r = hc->Do(Context::Background(), Req("GET", url));
    ASSERT_TRUE(r) << url << ": " << r.error().Text();
    EXPECT_EQ(r->status, 200) << url;
  }
  EXPECT_EQ(srv->NamedOrigin(), "https://graph.example.com");
  EXPECT_FALSE(IssueTestCertificate({}));
}
#endif

}  // namespace
}  // namespace kavelo::testing
