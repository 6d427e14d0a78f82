/*
 * Spawns nghttpx as a child process and waits until its port takes connections. Start writes a
 * fresh certificate and key to a temporary directory, picks a port and polls the child; pid_ and
 * port_ are set once a connection succeeds, so a returned H2Front is ready for URL. The client's
 * options go through AddTo, which adds the test CA. The destructor ends the child before it
 * deletes the directory.
 */
#include "testing/h2_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "testing/test_ca.h"
#include "testing/test_server.h"

extern char** environ;

namespace kavelo::testing {
namespace {

using namespace std::chrono_literals;

// A port of 127.0.0.1 that was free a moment ago.
Result<uint16_t> FreePort() {
  // Port 0 in the zeroed address lets the kernel choose; getsockname reads the choice back, and
  // closing the socket frees the port for nghttpx.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return errors::New("h2-front: geen socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  if (!ok) return errors::New("h2-front: geen vrije poort");
  return ntohs(a.sin_port);
}

// A completed TCP connect counts; no TLS handshake is tried.
bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  // Blocks until the child has ended and reaps it, so no zombie remains.
  waitpid(pid, &status, 0);
}

}  // namespace

Result<std::unique_ptr<H2Front>> H2Front::Start(const TestServer& backend) {
  std::unique_ptr<H2Front> f(new H2Front());
  // Set first: if a later step returns early, the destructor of f still removes the directory, and
  // pid_ is still -1, so nothing is signalled.
  f->dir_ = TRY(platform::MakeTempDir("kavelo-h2-"));
  auto cert = TRY(IssueTestCertificate({"127.0.0.1", "localhost"}));
  std::string cert_path = f->dir_ + "/cert.pem", key_path = f->dir_ + "/key.pem", log_path = f->dir_ + "/nghttpx.log";
  // The temporary streams close at the end of their statements, so both files are written out
  // before nghttpx reads them.
  std::ofstream(cert_path) << cert.cert_pem;
  std::ofstream(key_path) << cert.key_pem;

  // The port is picked before nghttpx binds it, so another process may take
  // it meanwhile: then nghttpx ends at once and another port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    uint16_t port = TRY(FreePort());
    std::vector<std::string> args = {
        "nghttpx",
        "--conf=/dev/null",
        "--frontend=127.0.0.1," + std::to_string(port),
        "--backend=127.0.0.1," + std::to_string(backend.port()),
        "--workers=1",
        "--no-ocsp",
        "--log-level=ERROR",
        key_path,
        cert_path,
    };
    std::vector<char*> argv;
    // These pointers refer into args, which must stay unchanged until posix_spawnp returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its own output (a notice at every start) goes to its log, not the test's.
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    // Appending keeps the output of earlier attempts for the error message at the end.
    posix_spawn_file_actions_addopen(&io, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&io, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "nghttpx", &io, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    if (spawned != 0) return errors::New("h2-front: nghttpx start niet (./dev setup installeert het)");
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // waitpid has reaped the child, so its pid may be reused; -1 keeps Stop away from it
        // below.
        pid = -1;
        break;
      }
      if (Accepts(port)) {
        f->pid_ = pid;
        f->port_ = port;
        return f;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (pid > 0) Stop(pid);
  }
  std::ifstream log(log_path);
  std::string why((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return errors::New("h2-front: nghttpx luistert niet: " + why);
}

H2Front::~H2Front() {
  if (pid_ > 0) Stop(pid_);
  if (!dir_.empty()) platform::RemoveAll(dir_).Ignore();
}

std::string H2Front::URL(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void H2Front::AddTo(http::CurlOptions& options) const { options.extra_ca_pem = TestCAPem(); }

}  // namespace kavelo::testing
