// kavelo-demo as a user runs it, against the local box server: the box it
// shares must give the recipient exactly the files that were sent, under
// the key in the link, and bad input must stop it before anything is made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/client.h"
#include "base/http_curl.h"
#include "base/json.h"
#include "crypto/kavelocrypto.h"
#include "demo_kept.h"
#include "devserver/server.h"
#include "platform/fs.h"
#include "secret/secret.h"
#include "testing/test_server.h"

extern char** environ;

namespace kavelo::demo {
namespace {

constexpr const char* kUser = "demo@example.nl";

struct DemoRun {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Content(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = platform::MakeTempDir("demo-test-").value_or("");
    ASSERT_FALSE(tmp_.empty());
  }
  void TearDown() override {
    srv_.reset();
    platform::RemoveAll(tmp_).Ignore();
  }

  void StartServer(devserver::UploadMode mode, devserver::Faults faults = {}) {
    srv_.reset();
    std::filesystem::remove_all(tmp_ + "/server");
    devserver::Options o;
    o.data_dir = tmp_ + "/server";
    o.upload_mode = mode;
    o.blocks_per_part = 2;
    o.faults = faults;
    // This test reads what the recipient's page reads, not the check in front.
    o.recipient_check = false;
    log_ = std::make_shared<MemoryLogHandler>();
    o.logger = Logger(log_);
    auto s = devserver::Server::Start(std::move(o));
    ASSERT_TRUE(s) << s.error().Text();
    srv_ = std::move(*s);
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = tmp_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Starts kavelo-demo with these arguments, its output caught in files, and
  // with TMPDIR set to tmpdir when given; 0 when it could not be started.
  pid_t SpawnDemo(const std::vector<std::string>& args, const std::string& tmpdir = "") {
    std::vector<std::string> argv = {KAVELO_DEMO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (tmpdir.empty() || !std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
    if (!tmpdir.empty()) env.push_back("TMPDIR=" + tmpdir);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string out = tmp_ + "/demo.out", err = tmp_ + "/demo.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), cenv.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // Waits for a started demo to end and reads what it wrote.
  DemoRun FinishDemo(pid_t pid) {
    DemoRun r;
    int st = 0;
    if (pid != 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.out = ReadAll(tmp_ + "/demo.out");
    r.err = ReadAll(tmp_ + "/demo.err");
    return r;
  }
  // Runs kavelo-demo with these arguments to its end.
  DemoRun RunDemo(const std::vector<std::string>& args) { return FinishDemo(SpawnDemo(args)); }

  Result<http::Response> Get(const std::string& path, size_t max = 1 << 20) {
    http::Request req;
    req.url = srv_->Origin() + path;
    req.max_response_bytes = max;
    return http_->Do(Context::Background(), req);
  }

  // The boxes that the demo user owns on the server.
  size_t BoxCount() {
    auto c = api::New(
        srv_->Origin(), [](const Context&) -> Result<std::string> { return std::string("dev:") + kUser; }, http_, "");
    EXPECT_TRUE(c);
    auto boxes = (*c)->ListBoxes(Context::Background());
    EXPECT_TRUE(boxes) << boxes.error().Text();
    return boxes ? boxes->size() : 0;
  }

  // The chunks that storage accepted so far, as the server's request log
  // tells (blocks mode: one put per chunk).
  size_t StoredBlocks() const {
    size_t n = 0;
    for (const auto& r : log_->Records())
      if (r.msg == "verzoek" && r.Attr("method") == "PUT" && r.Attr("path").ends_with("/blocks") &&
          r.Attr("status") == "201")
        ++n;
    return n;
  }

  // The link on the demo's last line, split into box and key; fails the
  // test when there is none or the key shows up anywhere else.
  void ReadLink(const DemoRun& r, std::string& box_id, Bytes& key) {
    std::string prefix = "Deellink: " + srv_->Origin() + "/d/";
    auto at = r.out.rfind(prefix);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string rest = r.out.substr(at + prefix.size());
    ASSERT_TRUE(rest.ends_with("\n"));
    rest.pop_back();
    auto hash = rest.find("#k=");
    ASSERT_NE(hash, std::string::npos);
    box_id = rest.substr(0, hash);
    std::string key_text = rest.substr(hash + 3);
    ASSERT_TRUE(kavelocrypto::ValidID(box_id)) << box_id;
    auto decoded = kavelocrypto::DecodeKey(key_text);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    key = *decoded;
    EXPECT_EQ(r.out.find(key_text), r.out.rfind(key_text));
    EXPECT_EQ(r.err.find(key_text), std::string::npos);
  }

  // What the recipient's page reads: the shared box, its manifest, the
  // chunks; they must give exactly the files sent (name to content).
  void ExpectRecipientGets(const std::string& box_id, const Bytes& key, std::map<std::string, std::string> sent) {
    auto box = Get("/recipient/v1/boxes/" + box_id);
    ASSERT_TRUE(box);
    ASSERT_EQ(box->status, 200) << box->body;
    auto manifest = Get("/recipient/v1/boxes/" + box_id + "/manifest");
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->status, 200);
    auto m = kavelocrypto::DecryptManifest(key, box_id, AsBytes(manifest->body));
    ASSERT_TRUE(m) << m.error().Text();
    ASSERT_EQ(m->files.size(), sent.size());
    for (const auto& f : m->files) {
      SCOPED_TRACE(f.name);
      ASSERT_TRUE(sent.contains(f.name));
      const std::string& content = sent[f.name];
      EXPECT_EQ(f.size, static_cast<int64_t>(content.size()));
      EXPECT_EQ(f.source, "local");
      EXPECT_FALSE(f.modified.empty());
      auto file_key = kavelocrypto::DeriveFileKey(key, f.id);
      ASSERT_TRUE(file_key);
      // Sealing is fixed by key, file and index, so the recipient's chunks
      // must equal a fresh sealing of the original.
      for (int64_t i = 0; i < f.chunks; ++i) {
        size_t off = static_cast<size_t>(i * kavelocrypto::kChunkSize);
        size_t len = std::min<size_t>(content.size() - off, kavelocrypto::kChunkSize);
        auto want = kavelocrypto::EncryptChunk(*file_key, f.id, i, i + 1 == f.chunks,
                                               AsBytes(std::string_view(content).substr(off, len)));
        ASSERT_TRUE(want);
        auto got = Get("/recipient/v1/boxes/" + box_id + "/files/" + f.id + "/chunks/" + std::to_string(i), 5 << 20);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->status, 200);
        EXPECT_TRUE(got->body == AsText(*want)) << "chunk " << i;
      }
    }
  }

  std::string tmp_;
  std::shared_ptr<http::Client> http_ = http::NewCurlClient();
  std::shared_ptr<MemoryLogHandler> log_;
  std::unique_ptr<devserver::Server> srv_;
};

TEST_F(DemoTest, SharedBoxGivesTheRecipientTheFilesSent) {
  for (auto mode : {devserver::UploadMode::kBlocks, devserver::UploadMode::kParts}) {
    SCOPED_TRACE(mode == devserver::UploadMode::kBlocks ? "blocks" : "parts");
    StartServer(mode);
    // Two chunks, the last one short; a file of one small chunk; and a name
    // with characters outside ASCII and outside the BMP, which the command
    // line and the manifest must carry whole.
    std::map<std::string, std::string> sent = {{"gegevens.bin", Content(4 * 1024 * 1024 + 100, 1)},
                                               {"notitie.txt", "Hallo ontvanger,\nhier zijn de stukken.\n"},
                                               {"\xC3\xA9\xC3\xA9n \xE2\x82\xAC\xF0\x9F\x98\x80.txt", "!"}};
    std::vector<std::string> args = {"--server", srv_->Origin(), "--user", kUser, "--recipient", "Ontvanger@Example.nl"};
    for (const auto& [name, content] : sent) args.push_back(WriteFile(name, content));
    DemoRun r = RunDemo(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string box_id;
    Bytes key;
    ASSERT_NO_FATAL_FAILURE(ReadLink(r, box_id, key));
    ExpectRecipientGets(box_id, key, sent);
  }
}

TEST_F(DemoTest, BadInputStopsBeforeABoxIsMade) {
  StartServer(devserver::UploadMode::kBlocks);
  std::string good = WriteFile("goed.txt", "inhoud");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"missing file", {"--server", srv_->Origin(), "--user", kUser, good, tmp_ + "/weg.txt"}, 1, "weg.txt openen"},
      {"a folder", {"--server", srv_->Origin(), "--user", kUser, tmp_}, 1, "openen"},
      {"no files", {"--server", srv_->Origin(), "--user", kUser}, 2, "gebruik"},
      {"bad expiry", {"--server", srv_->Origin(), "--user", kUser, "--days", "nul", good}, 2, "--days"},
      {"bad address", {"--server", "ftp://127.0.0.1", "--user", kUser, good}, 1, "ongeldig adres"},
      // A resumed send takes its box from what was kept, nothing new.
      {"resume with files", {"--resume", good}, 2, "--resume"},
      {"resume with a server", {"--resume", "--server", srv_->Origin()}, 2, "--resume"},
      {"data folder without keeping", {"--server", srv_->Origin(), "--user", kUser, "--data-dir", tmp_, good}, 2,
       "--data-dir"},
      {"kept send with a queue folder",
       {"--resumable", "--queue-dir", tmp_ + "/q", "--server", srv_->Origin(), "--user", kUser, good}, 2,
       "--queue-dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DemoRun r = RunDemo(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Deellink"), std::string::npos);
  }
  EXPECT_EQ(BoxCount(), 0u);
}

// The demo calls itself what the program calls itself, with a comment, so
// that a server that keys on the client treats it as the program.
TEST_F(DemoTest, SendsTheProgramsOwnUserAgent) {
  auto fake = testing::TestServer::MustStart();
  std::mutex mu;
  std::vector<std::string> agents;
  fake->Handle("GET", "/api/v1/config", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      agents.push_back(req.get_header_value("User-Agent"));
    }
    // A server that signs in through Microsoft: the demo stops after this call.
    res.set_content(R"({"authMode":"entra","chunkSize":4194304})", "application/json");
  });
  DemoRun r = RunDemo({"--server", fake->Origin(), "--user", kUser, WriteFile("a.txt", "a")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("ontwikkelmodus"), std::string::npos) << r.err;
  std::lock_guard lock(mu);
  EXPECT_EQ(agents, std::vector<std::string>{"Kavelo-Desktop/" KAVELO_VERSION " (demo)"});
}

// The job files of a demo that is killed stay in the folder it was given
// (which the demo script removes), never in a temporary folder of its own
// that nothing removes; a later run in that folder clears them.
TEST_F(DemoTest, KilledDemoLeavesItsJobFilesInItsQueueFolder) {
  // Storage holds every put until the server stops: the upload cannot end.
  devserver::Faults hold;
  hold.delay = 1;
  hold.delay_for = std::chrono::minutes(10);
  StartServer(devserver::UploadMode::kBlocks, hold);
  const std::string system_tmp = tmp_ + "/system-tmp", queue_dir = tmp_ + "/run/queue";
  ASSERT_FALSE(platform::MakeDirs(system_tmp));
  auto job_files = [](const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".job") found.push_back(it->path().string());
    return found;
  };
  std::string file = WriteFile("groot.bin", Content(4 * 1024 * 1024 + 1, 3));
  std::vector<std::string> args = {"--server", srv_->Origin(), "--user", kUser, "--queue-dir", queue_dir, file};

  pid_t pid = SpawnDemo(args, system_tmp);
  ASSERT_NE(pid, 0);
  // Until the job is queued, wherever its file went (or the demo ended).
  bool queued = false;
  for (int i = 0; i < 2000 && !queued; ++i) {
    queued = !job_files(tmp_).empty();
    if (!queued && waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = 0;
      break;
    }
    if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid != 0) {
    ::kill(pid, SIGKILL);
    FinishDemo(pid);
  }
  ASSERT_TRUE(queued) << ReadAll(tmp_ + "/demo.out") << ReadAll(tmp_ + "/demo.err");
  EXPECT_TRUE(std::filesystem::is_empty(system_tmp));
  EXPECT_EQ(job_files(queue_dir).size(), 1u);

  // The next run in that folder sends its own file and leaves no job behind.
  StartServer(devserver::UploadMode::kBlocks);
  args[1] = srv_->Origin();
  DemoRun r = RunDemo(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(job_files(queue_dir).empty());
}

// A kept send that is killed with SIGKILL in the middle of its upload goes
// on with --resume from its job files and its key in the keyring: storage
// is not sent again what it already holds, the recipient gets the file
// whole, and nothing of the send (record, key, job files) is left after.
TEST_F(DemoTest, KilledKeptSendResumesWhereStorageStopped) {
  // The key lives in the system's secret store: the session's keyring.
  if (std::getenv("KAVELO_DESKTOP_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-desktop.sh (a keyring)";
  // Every put is held a while, so that the kill lands between the first
  // chunks stored and the last.
  devserver::Faults slow;
  slow.delay = 1;
  slow.delay_for = std::chrono::milliseconds(300);
  StartServer(devserver::UploadMode::kBlocks, slow);
  constexpr size_t kChunks = 6;
  std::map<std::string, std::string> sent = {{"groot.bin", Content(5 * 4 * 1024 * 1024 + 1, 7)}};
  const std::string kept = tmp_ + "/kept";
  pid_t pid = SpawnDemo({"--resumable", "--data-dir", kept, "--server", srv_->Origin(), "--user", kUser,
                         WriteFile("groot.bin", sent["groot.bin"])});
  ASSERT_NE(pid, 0);
  for (int i = 0; i < 3000 && StoredBlocks() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGKILL);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st)) << "the demo ended before the kill: " << ReadAll(tmp_ + "/demo.out")
                               << ReadAll(tmp_ + "/demo.err");
  size_t before = StoredBlocks();
  ASSERT_GE(before, 2u);
  ASSERT_LT(before, kChunks);
  std::string record = ReadAll(kept + "/box.json");
  ASSERT_NE(record.find("boxId"), std::string::npos) << record;

  DemoRun r = RunDemo({"--resume", "--data-dir", kept, "--verbose"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("upload hervat"), std::string::npos) << r.err;
  // Only what storage did not hold yet went out again.
  EXPECT_LE(StoredBlocks() - before, kChunks - before);
  std::string box_id;
  Bytes key;
  ASSERT_NO_FATAL_FAILURE(ReadLink(r, box_id, key));
  ExpectRecipientGets(box_id, key, sent);
  // The folder held the box, never its key.
  EXPECT_NE(record.find(box_id), std::string::npos);
  EXPECT_EQ(record.find(kavelocrypto::EncodeKey(key)), std::string::npos);

  EXPECT_FALSE(std::filesystem::exists(kept + "/box.json"));
  EXPECT_TRUE(std::filesystem::is_empty(kept + "/queue"));
  auto store = secret::NewOS();
  ASSERT_TRUE(store) << store.error().Text();
  auto left = (*store)->Get(Context::Background(), DevKeyName(srv_->Origin(), box_id));
  EXPECT_TRUE(!left && errors::Is(left.error(), secret::ErrNotFound));
  // Nothing is left to resume.
  DemoRun again = RunDemo({"--resume", "--data-dir", kept});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("geen onderbroken verzending"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace kavelo::demo
