// The Windows parts of the test server: plain HTTP only, reached through
// the process's name proxy.
#include "testing/test_server.h"

#include "testing/name_proxy_windows.h"

namespace kavelo::testing {

Result<std::unique_ptr<httplib::Server>> TestServer::NewHttplibServer() const {
  if (options_.tls) return errors::New("test server: geen TLS op Windows (kTestTLS)");
  return std::make_unique<httplib::Server>();
}

// The proxy holds the other end of every connection the server has
// accepted from a client that was given ClientOptions; closing those ends
// them at once, where httplib would wait for their keep-alive time.
void TestServer::EndAcceptedConnections() { name_proxy::Disconnect(port_); }

void TestServer::AddTo(http::WinHttpOptions& options) const {
  for (const auto& name : options_.host_names) name_proxy::Map(name, port_);
  // 127.0.0.1 goes through the proxy as well (no no_proxy): the proxy then
  // holds those connections too, for EndAcceptedConnections. The proxy is
  // given for both schemes, the one form of the setting that Wine's WinHTTP
  // reads; an https request then fails at the proxy, as there is no TLS
  // server for it anyway.
  options.proxy_from_options = true;
  options.http_proxy = name_proxy::URL();
  options.https_proxy = options.http_proxy;
}

http::WinHttpOptions ClientOptions(std::initializer_list<const TestServer*> servers, http::WinHttpOptions base) {
  for (const TestServer* s : servers) s->AddTo(base);
  return base;
}

std::shared_ptr<http::Client> NewClient(std::initializer_list<const TestServer*> servers) {
  return http::NewWinHttpClient(ClientOptions(servers));
}

}  // namespace kavelo::testing
