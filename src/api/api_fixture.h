// A fake box server and storage for the client's tests: servers under
// production-like names, reached through the platform's real HTTP client
// (TLS on Linux, plain HTTP on Windows, see testing/test_server.h), that
// record every request and answer what the test sets.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "api/client.h"
#include "testing/test_server.h"

namespace kavelo::api {

inline constexpr const char* kTestBoxID = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The fake box server and storage as the client reaches them.
inline constexpr const char* kTestOrigin = testing::kTestTLS ? "https://box.example.test" : "http://box.example.test";
inline constexpr const char* kTestStorage =
    testing::kTestTLS ? "https://storage.example.test" : "http://storage.example.test";

struct Seen {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool Has(const std::string& name) const { return headers.count(name) > 0; }
};

class ApiTest : public ::testing::Test {
 protected:
  static constexpr const char* kOrigin = kTestOrigin;
  static constexpr const char* kStorage = kTestStorage;
  static constexpr const char* kBoxID = kTestBoxID;

  void SetUp() override {
    box_ = testing::TestServer::MustStart({.tls = testing::kTestTLS, .host_names = {"box.example.test"}});
    storage_ = testing::TestServer::MustStart({.tls = testing::kTestTLS, .host_names = {"storage.example.test"}});
    hc_ = testing::NewClient({box_.get(), storage_.get()});
    client_ = MakeClient(kOrigin);
  }

  std::shared_ptr<Client> MakeClient(const std::string& origin) {
    auto c = New(
        origin,
        [this](const Context&) -> Result<std::string> {
          token_calls_++;
          if (token_err_) return token_err_;
          return std::string("tok-1");
        },
        hc_, "Kavelo-Desktop/1.2.3");
    EXPECT_TRUE(c) << c.error().Text();
    return *c;
  }

  // Answers requests of method to path_pattern on server with status, body
  // and headers, and records them.
  void Route(testing::TestServer& server, std::string method, std::string pattern, int status, std::string body,
             httplib::Headers headers = {}) {
    server.Handle(std::move(method), std::move(pattern),
                  [this, status, body, headers](const httplib::Request& req, httplib::Response& res) {
                    {
                      std::lock_guard lock(mu_);
                      seen_.push_back(Seen{req.method, req.target, req.body, req.headers});
                    }
                    res.status = status;
                    for (const auto& [k, v] : headers) res.set_header(k, v);
                    if (!body.empty()) res.set_content(body, "application/json");
                  });
  }
  void Route(std::string method, std::string pattern, int status, std::string body, httplib::Headers headers = {}) {
    Route(*box_, std::move(method), std::move(pattern), status, std::move(body), std::move(headers));
  }

  std::vector<Seen> SeenRequests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  Seen Last() {
    std::lock_guard lock(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

  // The api::Error of a failed result (fails the test when there is none).
  template <class R>
  static Error ErrorOf(const R& r) {
    Err err;
    if constexpr (std::is_same_v<R, Err>) err = r;
    else err = r.err();
    const Error* e = AsError(err);
    EXPECT_NE(e, nullptr) << (err ? err.Text() : "geen fout");
    return e ? *e : Error(-1, "none");
  }

  // Declared first so that the servers' handlers never outlive them.
  std::mutex mu_;
  std::vector<Seen> seen_;
  Context ctx_ = Context::Background();
  std::unique_ptr<testing::TestServer> box_;
  std::unique_ptr<testing::TestServer> storage_;
  std::shared_ptr<http::Client> hc_;
  std::shared_ptr<Client> client_;
  std::atomic<int> token_calls_ = 0;
  Err token_err_;
};

}  // namespace kavelo::api
