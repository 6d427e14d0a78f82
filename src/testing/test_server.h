// An in-process HTTP or HTTPS server on the loopback interface, the ground
// on which the fakes of outside services (Microsoft sign-in, Graph,
// SharePoint, the box server, storage) are built. Requests reach it through
// the real HTTP client (http::NewCurlClient), by its 127.0.0.1 address or,
// for TLS fakes of real hosts, under the production host name:
//
//   auto graph = testing::TestServer::MustStart({.tls = true, .host_names = {"graph.microsoft.com"}});
//   graph->Handle("GET", "/v1.0/me", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content(R"({"mail":"a@b.nl"})", "application/json");
//   });
//   auto hc = http::NewCurlClient(testing::ClientOptions({graph.get()}));
//   hc->Do(ctx, {.url = "https://graph.microsoft.com/v1.0/me"});   // answered by graph
//
// A TLS server presents a certificate of the process's test CA (test_ca.h)
// for its host names plus "localhost" and "127.0.0.1"; ClientOptions makes
// the client trust that CA and map the names onto the server's port.
//
// Handlers run on the server's connection threads (one per connection), so
// whatever they share needs a lock or an atomic. They may be added or
// replaced while the server runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/http_curl.h"
#include "base/result.h"

namespace kavelo::testing {

struct TestServerOptions {
  bool tls = false;
  // The names this server stands in for: they go into its certificate and
  // ClientOptions maps them onto its port.
  std::vector<std::string> host_names;
  // How long an idle kept-alive connection stays open.
  std::chrono::seconds keep_alive{5};
};

class TestServer {
 public:
  using Options = TestServerOptions;

  // req.matches holds the captures of the path pattern (req.matches[1] ...).
  using Handler = std::function<void(const httplib::Request& req, httplib::Response& res)>;

  // Binds a free port on 127.0.0.1 and serves on a thread of its own.
  static Result<std::unique_ptr<TestServer>> Start(Options options = {});
  // Start, for tests: aborts the process with the reason when it fails.
  static std::unique_ptr<TestServer> MustStart(Options options = {});

  // Stops serving and waits for the connection threads; a handler that is
  // waiting in WaitUntilStopped is released first.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Routes requests whose method is method ("GET" also takes HEAD; "*" takes
  // any) and whose whole path (without the query) matches path_pattern, an
  // ECMAScript regular expression ("/boxes/([^/]+)/manifest"). The handler
  // added last wins when several match; no match answers 404 with an empty
  // body. The request body is read in full before the handler runs.
  void Handle(std::string method, std::string path_pattern, Handler handler);

  uint16_t port() const { return port_; }
  bool tls() const { return options_.tls; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string Origin() const;
  std::string URL(std::string_view path) const { return Origin() + std::string(path); }
  // The first host name's origin as the client sees it through the mapping
  // ("https://graph.microsoft.com"); Origin() when the server has no names.
  std::string NamedOrigin() const;

  // TCP connections accepted so far, and requests answered by a handler.
  int Connections() const { return connections_.load(); }
  int Requests() const { return requests_.load(); }

  // Adds this server's host names and (for TLS) the test CA to options.
  void AddTo(http::CurlOptions& options) const;

  // For handlers that hold a connection open on purpose: waits until the
  // server is being destroyed or max has passed; true when stopping.
  bool WaitUntilStopped(std::chrono::milliseconds max) const;

  // Response helpers for fault injection. Both declare a body of
  // declared_length bytes and send only prefix: Truncate then closes the
  // connection (a server that dies mid-response); Stall keeps it open without
  // sending anything more until the server stops.
  void Truncate(httplib::Response& res, std::string prefix, size_t declared_length) const;
  void Stall(httplib::Response& res, std::string prefix, size_t declared_length) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  class ConnectionQueue;

  explicit TestServer(Options options) : options_(std::move(options)) {}
  Err Init();
  void Dispatch(const httplib::Request& req, httplib::Response& res);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::mutex routes_mu_;
  std::vector<Route> routes_;
  mutable std::mutex stop_mu_;
  mutable std::condition_variable stop_cv_;
  bool stopping_ = false;
};

// Client options that reach all these servers: their names mapped onto their
// ports and the test CA trusted.
http::CurlOptions ClientOptions(std::initializer_list<const TestServer*> servers, http::CurlOptions base = {});

}  // namespace kavelo::testing
