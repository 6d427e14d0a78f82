// The whole road through the devserver with the program's own pieces: the
// REST client over the real libcurl client, the box cryptography, and then
// the recipient's page in headless Chromium. A box gets a manifest and two
// files of 9 MiB, one uploaded in blocks mode and one in parts mode (the
// server is restarted in between, on the same data and port); the box is
// shared, the page opens the share link, decrypts both files in the browser
// and saves them, and what it saved must hash to the originals. The page
// asks for the recipient's check first; the browser passes it as the
// recipient would, with the code this server writes to its log file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "api/client.h"
#include "api/error.h"
#include "base/http_curl.h"
#include "crypto/kavelocrypto.h"
#include "devserver/server.h"
#include "devserver/store.h"
#include "devserver/test_client.h"

extern char** environ;

namespace kavelo::devserver {
namespace {

constexpr int64_t kSize = 9 * 1024 * 1024;  // three chunks: 4 MiB, 4 MiB, 1 MiB

struct LocalFile {
  std::string id;
  std::string name;
  std::string data;
};

// Runs a program with these arguments; its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s(std::filesystem::file_size(p), '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void StartServer(UploadMode mode, int port) {
    srv_.reset();
    Options o;
    o.data_dir = dir_.path() / "server";
    o.port = port;
    o.upload_mode = mode;
    o.blocks_per_part = 2;
    // JSON lines in a file, where the browser finds the one-time code.
    auto log_path = log_path_;
    o.logger = Logger(NewJSONLogHandler([log_path](std::string_view line) {
      std::ofstream(log_path, std::ios::app | std::ios::binary) << line;
    }));
    auto s = Server::Start(std::move(o));
    ASSERT_TRUE(s) << s.error().Text();
    srv_ = std::move(*s);
    auto c = api::New(srv_->Origin(), [](const Context&) -> Result<std::string> { return std::string("dev:ann@example.org"); },
                      http_, "Kavelo-Desktop/test");
    ASSERT_TRUE(c) << c.error().Text();
    client_ = *c;
  }

  Bytes Seal(const LocalFile& f, int64_t index) {
    auto file_key = kavelocrypto::DeriveFileKey(key_, f.id);
    EXPECT_TRUE(file_key);
    int64_t chunks = kavelocrypto::ChunkCount(static_cast<int64_t>(f.data.size()));
    size_t off = static_cast<size_t>(index * kavelocrypto::kChunkSize);
    size_t len = std::min<size_t>(f.data.size() - off, kavelocrypto::kChunkSize);
    auto sealed = kavelocrypto::EncryptChunk(*file_key, f.id, index, index + 1 == chunks,
                                             AsBytes(std::string_view(f.data).substr(off, len)));
    EXPECT_TRUE(sealed) << sealed.error().Text();
    Wipe(*file_key);
    return *sealed;
  }

  api::Ticket Register(const LocalFile& f) {
    int64_t size = static_cast<int64_t>(f.data.size());
    auto t = client_->RegisterFile(ctx_, box_, f.id, kavelocrypto::ChunkCount(size), kavelocrypto::CipherSize(size));
    EXPECT_TRUE(t) << t.error().Text();
    return t ? *t : api::Ticket{};
  }

  testing::TempDir dir_;
  std::filesystem::path log_path_ = dir_.path() / "server.log";
  Context ctx_ = Context::Background();
  std::shared_ptr<http::Client> http_ = http::NewCurlClient();
  std::unique_ptr<Server> srv_;
  std::shared_ptr<api::Client> client_;
  Bytes key_;
  std::string box_;
};

TEST_F(EndToEndTest, UploadShareAndDownloadInTheBrowser) {
  std::filesystem::path page_dir = KAVELO_DEVSERVER_PAGE_DIR;
  if (!std::filesystem::exists(page_dir / "node_modules" / "playwright-core"))
    GTEST_SKIP() << "npm ci has not run in devserver/page (./dev setup does it)";

  StartServer(UploadMode::kBlocks, 0);
  int port = srv_->Port();
  key_ = *kavelocrypto::GenerateBoxKey();
  box_ = *NewID();
  auto box = client_->CreateBox(ctx_, box_, "rita@example.org", SystemNow() + std::chrono::hours(48));
  ASSERT_TRUE(box) << box.error().Text();
  EXPECT_EQ(box->status, "open");

  LocalFile a{*NewID(), "rapport.pdf", testing::RandomBody(kSize)};
  LocalFile b{*NewID(), "foto's van de reis.bin", testing::RandomBody(kSize)};
  kavelocrypto::Manifest m;
  m.description = "Stukken voor de vergadering";
  for (const LocalFile* f : {&a, &b}) {
    m.files.push_back({f->id, f->name, kSize, "local", kavelocrypto::ChunkCount(kSize), "application/octet-stream", ""});
  }
  auto sealed = kavelocrypto::EncryptManifest(key_, box_, m);
  ASSERT_TRUE(sealed) << sealed.error().Text();
  auto version = client_->PutManifest(ctx_, box_, *sealed, 0);
  ASSERT_TRUE(version) << version.error().Text();
  ASSERT_EQ(*version, 1);
  // Writing again as if nothing were stored is a conflict (412).
  auto stale = client_->PutManifest(ctx_, box_, *sealed, 0);
  ASSERT_FALSE(stale);
  ASSERT_NE(api::AsError(stale.error()), nullptr);
  EXPECT_EQ(api::AsError(stale.error())->status, 412);

  // File a in blocks mode.
  api::Ticket ta = Register(a);
  ASSERT_EQ(ta.upload.mode, "blocks");
  for (int64_t i = 0; i < 3; ++i) {
    Err e = client_->PutBlock(ctx_, ta.url_template, i, Seal(a, i));
    ASSERT_FALSE(e) << e.Text();
  }
  Err done_a = client_->CompleteFile(ctx_, box_, a.id);
  ASSERT_FALSE(done_a) << done_a.Text();

  // File b in parts mode, after a restart; its first part's address comes
  // with the ticket, the second is asked for.
  StartServer(UploadMode::kParts, port);
  api::Ticket tb = Register(b);
  ASSERT_EQ(tb.upload.mode, "parts");
  ASSERT_EQ(tb.upload.parts, 2);
  Bytes b0 = Seal(b, 0), b1 = Seal(b, 1), b2 = Seal(b, 2);
  std::vector<ByteView> part0 = {b0, b1}, part1 = {b2};
  ASSERT_FALSE(tb.upload.urls.empty());
  Err p0 = client_->PutPart(ctx_, tb.upload.urls[0].url, part0);
  ASSERT_FALSE(p0) << p0.Text();
  // Completing early names the missing chunk.
  Err early = client_->CompleteFile(ctx_, box_, b.id);
  ASSERT_TRUE(early);
  ASSERT_NE(api::AsError(early), nullptr);
  EXPECT_EQ(api::AsError(early)->code, "incomplete");
  EXPECT_EQ(api::AsError(early)->missing, std::vector<int64_t>({2}));
  std::vector<int64_t> want = {1};
  auto urls = client_->PartURLs(ctx_, box_, b.id, want);
  ASSERT_TRUE(urls) << urls.error().Text();
  ASSERT_EQ(urls->urls.size(), 1u);
  Err p1 = client_->PutPart(ctx_, urls->urls[0].url, part1);
  ASSERT_FALSE(p1) << p1.Text();
  Err done_b = client_->CompleteFile(ctx_, box_, b.id);
  ASSERT_FALSE(done_b) << done_b.Text();

  std::vector<std::string> recipients = {"rita@example.org"};
  auto shared = client_->Share(ctx_, box_, 1, 2, recipients);
  ASSERT_TRUE(shared) << shared.error().Text();
  EXPECT_EQ(shared->status, "shared");

  std::string link = srv_->Origin() + "/d/" + box_ + "#k=" + kavelocrypto::EncodeKey(key_);
  std::filesystem::path out = dir_.path() / "downloads";
  std::filesystem::create_directories(out);
  std::vector<std::string> check = {"--recipient", "Rita@example.org", "--code-log", log_path_.string()};
  auto node = [&](std::vector<std::string> args) {
    args.insert(args.begin(), check.begin(), check.end());
    args.insert(args.begin(), {"node", (page_dir / "test" / "download.mjs").string()});
    return RunProgram(args);
  };
  int rc = node({"--wrong-code-first", link, out.string()});
  ASSERT_EQ(rc, 0) << "the browser run failed (see its output above)";
  for (const LocalFile* f : {&a, &b}) {
    std::filesystem::path got = out / f->name;
    ASSERT_TRUE(std::filesystem::exists(got)) << f->name;
    EXPECT_EQ(Sha256Hex(ReadAll(got)), Sha256Hex(f->data)) << f->name;
  }

  // A link with another key, or none, opens nothing; nor does a revoked box.
  Bytes other = *kavelocrypto::GenerateBoxKey();
  std::string base = srv_->Origin() + "/d/" + box_;
  EXPECT_EQ(node({"--expect-error", "De link past niet bij dit pakket",
                        base + "#k=" + kavelocrypto::EncodeKey(other)}),
            0);
  EXPECT_EQ(node({"--expect-error", "De sleutel in de link ontbreekt", base}), 0);
  auto revoked = client_->Revoke(ctx_, box_);
  ASSERT_TRUE(revoked) << revoked.error().Text();
  EXPECT_EQ(node({"--expect-error", "ingetrokken", link}), 0);
  Wipe(key_);
}

}  // namespace
}  // namespace kavelo::devserver
