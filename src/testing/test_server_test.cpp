#include "testing/test_server.h"

#include "testing/test_ca.h"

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
  auto hc = http::NewCurlClient(ClientOptions({srv.get()}));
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

}  // namespace
}  // namespace kavelo::testing
