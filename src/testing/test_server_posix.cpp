// The Linux parts of the test server: TLS with a certificate of the test
// CA, and curl options that map the servers' names onto their ports.
#include "testing/test_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include <openssl/pem.h>

#include "testing/test_ca.h"

namespace kavelo::testing {

Result<std::unique_ptr<httplib::Server>> TestServer::NewHttplibServer() const {
  if (!options_.tls) return std::make_unique<httplib::Server>();
  std::vector<std::string> names = options_.host_names;
  names.push_back("localhost");
  names.push_back("127.0.0.1");
  auto cert = TRY(IssueTestCertificate(names));
  BIO* cb = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
  X509* x509 = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
  std::unique_ptr<httplib::Server> server;
  if (x509 && key) server = std::make_unique<httplib::SSLServer>(x509, key);
  X509_free(x509);
  EVP_PKEY_free(key);
  BIO_free(cb);
  BIO_free(kb);
  if (!server || !server->is_valid()) return errors::New("test server: TLS kan niet worden ingesteld");
  return server;
}

// httplib keeps an idle connection open until its keep-alive time has passed
// and does not look at stop() meanwhile, so a client that outlives the server
// would hold up its destruction. The accepted sockets are those of this
// process whose local end is the server's port and which have a peer; a
// shutdown (not a close: httplib still owns the descriptor) ends them at once.
void TestServer::EndAcceptedConnections() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != port_) continue;
    sockaddr_in peer{};
    len = sizeof peer;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(dir);
}

void TestServer::AddTo(http::CurlOptions& options) const {
  for (const auto& name : options_.host_names) options.loopback_hosts[name] = port_;
  if (options_.tls) options.extra_ca_pem = TestCAPem();
}

http::CurlOptions ClientOptions(std::initializer_list<const TestServer*> servers, http::CurlOptions base) {
  for (const TestServer* s : servers) s->AddTo(base);
  return base;
}

std::shared_ptr<http::Client> NewClient(std::initializer_list<const TestServer*> servers) {
  return http::NewCurlClient(ClientOptions(servers));
}

}  // namespace kavelo::testing
