/*
 * Runs a storage emulator as a child process and learns its port by polling the file its output
 * goes to. Launch spawns the process and fills in pid_ and port_; Restart is Stop followed by
 * Launch, which asks for the port found earlier. Azurite adds the command line, the port arguments
 * and the storage options, which are built from port_ and so make sense only after a successful
 * launch.
 */
#include "devserver/peers/peer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace kavelo::devserver::testing {

namespace {

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Peer::~Peer() { Stop(); }

void Peer::Stop() {
  // Without this guard a pid_ of -1 would make kill signal every process it may reach. It also
  // makes a second Stop, such as the destructor's, do nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

Err Peer::Restart() {
  Stop();
  return Launch();
}

Err Peer::Launch() {
  std::vector<std::string> argv = args_;
  // On the first launch port_ is 0, which leaves the choice to the system; later launches pass the
  // port read from the output.
  for (auto& a : PortArgs(port_)) argv.push_back(a);
  std::vector<char*> raw;
  // raw points into the strings of argv, so argv must be complete before this loop and must
  // outlive the spawn.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  // Its output goes to a file, read here for the address: a pipe nobody
  // reads any more would stop the emulator once it filled.
  std::filesystem::path out = dir_ / "output.log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // O_TRUNC matters on a restart: the previous run's address line would otherwise match before the
  // new process listens.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = posix_spawnp(&pid_, raw[0], &fa, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    return errors::New(fmt::format("{} starten mislukt", argv[0]));
  }
  static const std::regex kListening(R"(listen[^\n]*(?:127\.0\.0\.1|localhost):(\d+))");
  // 3000 rounds of 10 ms make the 30 seconds named in the error below.
  for (int i = 0; i < 3000; ++i) {
    std::string text = ReadText(out);
    std::smatch m;
    if (std::regex_search(text, m, kListening)) {
      port_ = std::stoi(m[1]);
      return {};
    }
    int status = 0;
    // A match means the child has exited and is now reaped. Its id may be reused, so pid_ is
    // cleared before Stop could signal it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return errors::New(fmt::format("{} stopte meteen: {}", argv[1], text));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Stop();
  return errors::New(fmt::format("{} luistert niet binnen 30 s", argv[1]));
}

// ---- Azurite ----------------------------------------------------------------

Result<std::unique_ptr<Azurite>> Azurite::Start(const std::filesystem::path& dir) {
  std::filesystem::path bin = std::filesystem::path(KAVELO_STORAGE_PEERS_DIR) / "node_modules/azurite/dist/src/blob/main.js";
  if (!std::filesystem::exists(bin))
    return errors::New("azurite ontbreekt in devserver/peers (./dev setup installeert het)");
  std::filesystem::create_directories(dir);
  std::vector<std::string> args = {"node", bin.string(), "--blobHost", "127.0.0.1", "--location", dir.string(),
                                   "--silent", "--disableTelemetry", "--skipApiVersionCheck"};
  // The inherited constructor is protected, so make_unique could not call it.
  std::unique_ptr<Azurite> a(new Azurite(std::move(args), dir));
  TRY(a->Launch());
  return a;
}

std::vector<std::string> Azurite::PortArgs(int port) const { return {"--blobPort", std::to_string(port)}; }

StorageOptions Azurite::Options() const {
  StorageOptions o;
  o.kind = "azure";
  o.azure_endpoint = fmt::format("http://127.0.0.1:{}/devstoreaccount1", port_);
  o.azure_account = "devstoreaccount1";
  // The emulator's published development key.
  o.azure_key = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
  o.azure_container = "kavelo";
  return o;
}

}  // namespace kavelo::devserver::testing
