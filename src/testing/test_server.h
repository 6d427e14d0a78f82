// An in-process HTTP or HTTPS server on the loopback interface, the ground
// on which the fakes of outside services (Microsoft sign-in, Graph,
// SharePoint, the box server, storage) are built. Requests reach it through
// the platform's real HTTP client, by its 127.0.0.1 address or under the
// production host name:
//
//   auto graph = testing::TestServer::MustStart({.tls = testing::kTestTLS, .host_names = {"graph.microsoft.com"}});
//   graph->Handle("GET", "/v1.0/me", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content(R"({"mail":"a@b.nl"})", "application/json");
//   });
//   auto hc = testing::NewClient({graph.get()});
//   hc->Do(ctx, {.url = graph->NamedOrigin() + "/v1.0/me"});   // answered by graph
//
// On Linux a TLS server presents a certificate of the process's test CA
// (test_ca.h) for its host names plus "localhost" and "127.0.0.1";
// ClientOptions makes curl trust that CA and map the names onto the
// server's port.
//
// On Windows there is no TLS server to build on (no OpenSSL for MinGW), so
// the servers speak plain HTTP, and WinHTTP cannot map a name onto an
// address. ClientOptions there points WinHTTP at the process's name proxy
// (name_proxy_windows.h), which hands each request to the server whose
// name (or 127.0.0.1 port) it carries. A name stands for one server at a
// time in the process: the server it was last given to by ClientOptions.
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
#ifdef _WIN32
// httplib brings in windows.h, whose names of Win32 calls with A and W forms
// are macros; those that are also names of this program's own functions
// would rename the calls of the tests that include this header.
#undef DeleteFile
#endif

#ifdef _WIN32
#include "base/http_winhttp.h"
#else
#include "base/http_curl.h"
#endif
#include "base/result.h"

namespace kavelo::testing {

// Whether this platform's test servers can speak TLS: fakes of real hosts
// ask for it with .tls = kTestTLS and are reached as https:// on Linux and
// as http:// on Windows.
#ifdef _WIN32
inline constexpr bool kTestTLS = false;
#else
inline constexpr bool kTestTLS = true;
#endif

struct TestServerOptions {
  // TLS is refused where kTestTLS is false.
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

#ifdef _WIN32
  // Points options at the name proxy and gives it this server's host names.
  void AddTo(http::WinHttpOptions& options) const;
#else
  // Adds this server's host names and (for TLS) the test CA to options.
  void AddTo(http::CurlOptions& options) const;
#endif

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
  // The platform's parts: the httplib server (TLS or plain), and ending the
  // connections it has accepted when it stops.
  Result<std::unique_ptr<httplib::Server>> NewHttplibServer() const;
  void EndAcceptedConnections();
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

#ifdef _WIN32
// WinHTTP options that reach all these servers through the name proxy.
http::WinHttpOptions ClientOptions(std::initializer_list<const TestServer*> servers, http::WinHttpOptions base = {});
#else
// Client options that reach all these servers: their names mapped onto their
// ports and the test CA trusted.
http::CurlOptions ClientOptions(std::initializer_list<const TestServer*> servers, http::CurlOptions base = {});
#endif

// The platform's real HTTP client (curl, or WinHTTP on Windows) made with
// ClientOptions(servers), for tests whose sources are the same on both.
std::shared_ptr<http::Client> NewClient(std::initializer_list<const TestServer*> servers);

}  // namespace kavelo::testing
