/*
 * Exercises the configuration functions on real temporary directories, and checkServer on a table
 * of addresses. The read test puts raw text on disk and looks at what readConfig makes of it. The
 * write tests compare the exact bytes and the file mode, read the account back, and force a
 * failure in each of two steps. No state is shared: each test, and each row of the read table, has
 * its own directory.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/error.h"
#include "engine/config.h"
#include "engine/server_check.h"
#include "platform/fs.h"

namespace kavelo::engine {
namespace {

// Owns one temporary directory for the length of a scope. When it cannot be made, path falls back
// to a fixed name, so the file operations after it fail rather than land in the working directory.
struct Dir {
  Dir() : path(platform::MakeTempDir("kavelo-engine-test-").value_or("/nonexistent")) {}
  ~Dir() { platform::RemoveAll(path).Ignore(); }  // best effort in a test
  std::string path;
};

// The stream is a temporary that closes at the end of the statement, so the text has reached the
// file before readConfig opens it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One bad part empties everything: with "account":"x" the valid serverUrl is lost too. Unknown
// keys, such as extra and the x inside account, are ignored, and a null account counts as none.
TEST(ReadConfig, DamagedOrForeignFilesReadAsEmpty) {
  struct Case {
    const char* content;  // nullptr: no file
    std::string server;
    std::optional<core::Account> account;
  } cases[] = {
      {nullptr, "", std::nullopt},
      {"", "", std::nullopt},
      {"{not json", "", std::nullopt},
      {"[]", "", std::nullopt},
      {R"({"serverUrl":"https://a.example"})", "", std::nullopt},  // no v
      {R"({"v":2,"serverUrl":"https://a.example","account":{"email":"a@b.nl"}})", "", std::nullopt},
      {R"({"v":"1","serverUrl":"https://a.example"})", "", std::nullopt},
      {R"({"v":1.5,"serverUrl":"https://a.example"})", "", std::nullopt},
      {R"({"v":1,"serverUrl":5})", "", std::nullopt},
      {R"({"v":1,"serverUrl":"https://a.example","account":"x"})", "", std::nullopt},
      {R"({"v":1,"serverUrl":"https://a.example"})", "https://a.example", std::nullopt},
      {R"({"v":1,"serverUrl":"","account":null,"extra":[1]})", "", std::nullopt},
      {R"({"v":1,"serverUrl":"https://a.example","account":{"email":"a@b.nl","name":"A","tenantId":"t","x":1}})",
       "https://a.example", core::Account{"a@b.nl", "A", "t"}},
  };
  for (const auto& c : cases) {
    Dir dir;
    if (c.content) WriteText(dir.path + "/config.json", c.content);
    DiskConfig got = readConfig(dir.path);
    // Holds for the row with "v":2 as well, since the result is then a new DiskConfig with its
    // default of 1, not the number read.
    EXPECT_EQ(got.v, 1);
    EXPECT_EQ(got.server_url, c.server) << (c.content ? c.content : "<none>");
    EXPECT_EQ(got.account, c.account) << (c.content ? c.content : "<none>");
  }
}

TEST(WriteConfig, WritesOneCompactObjectInKeyOrder) {
  Dir dir;
  std::string path = dir.path + "/config.json";
  ASSERT_FALSE(writeConfig(dir.path, "https://a.example", std::nullopt));
  EXPECT_EQ(platform::ReadFile(path, 1 << 20).value_or(""), R"({"v":1,"serverUrl":"https://a.example"})");

  // The second write goes over the first file, so this also covers replacing an existing one. The
  // empty address is still written as a key.
  ASSERT_FALSE(writeConfig(dir.path, "", core::Account{"a@b.nl", "Anne", "tenant-1"}));
  EXPECT_EQ(platform::ReadFile(path, 1 << 20).value_or(""),
            R"({"v":1,"serverUrl":"","account":{"email":"a@b.nl","name":"Anne","tenantId":"tenant-1"}})");
  EXPECT_EQ(platform::ModeOf(path).value_or(0), 0600u);

  DiskConfig back = readConfig(dir.path);
  EXPECT_EQ(back.account, (core::Account{"a@b.nl", "Anne", "tenant-1"}));
}

TEST(WriteConfig, FailuresSayWhichStepFailed) {
  Dir dir;
  // The parent directory does not exist, so no temporary file can be created there and the failure
  // comes before the rename.
  Err err = writeConfig(dir.path + "/missing", "https://a.example", std::nullopt);
  EXPECT_TRUE(err.Text().starts_with("configuratie schrijven: ")) << err.Text();

  // config.json is a directory with something in it: the rename fails.
  ASSERT_FALSE(platform::MakeDirs(dir.path + "/config.json/x"));
  err = writeConfig(dir.path, "https://a.example", std::nullopt);
  EXPECT_TRUE(err.Text().starts_with("configuratie plaatsen: ")) << err.Text();
  // No temporary file is left behind.
  EXPECT_FALSE(platform::ReadFile(dir.path + "/config.json", 10).has_value());
  // Adds one for each entry except config.json, so a leftover ".config-" file would make the count
  // 1.
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) left += e.path().filename() != "config.json";
  EXPECT_EQ(left, 0);
}

TEST(CheckServer, HttpOnlyOnLoopbackInDevelopmentMode) {
  struct Case {
    const char* in;
    bool allow_dev;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"https://box.example.org", false, "https://box.example.org"},
      {"  HTTPS://Box.Example.ORG:8443/  ", false, "https://box.example.org:8443"},
      {"https://box.example.org/api", false, nullptr},
      {"https://user@box.example.org", false, nullptr},
      {"https://box.example.org?x=1", false, nullptr},
      {"ftp://box.example.org", false, nullptr},
      {"https://box.example.org", true, "https://box.example.org"},
      {"http://localhost:8080", false, nullptr},
      {"http://localhost:8080", true, "http://localhost:8080"},
      {"http://LOCALHOST", true, "http://localhost"},
      {"http://127.0.0.1:9000/", true, "http://127.0.0.1:9000"},
      {"http://127.8.9.10", true, "http://127.8.9.10"},
      {"http://[::1]:9000", true, "http://[::1]:9000"},
      {"http://[::1]:9000", false, nullptr},
      {"http://box.example.org", true, nullptr},
      {"http://box.example.org", false, nullptr},
      {"http://10.0.0.1", true, nullptr},
      {"http://localhost.example.org", true, nullptr},
      {"not an address", true, nullptr},
  };
  for (const auto& c : cases) {
    auto [origin, err] = checkServer(c.in, c.allow_dev);
    if (c.want == nullptr) {
      EXPECT_EQ(origin, "") << c.in;
      // The assertion after this stops the test on an error of another type, before e is
      // dereferenced.
      auto* e = core::AsError(err);
      ASSERT_NE(e, nullptr) << c.in;
      EXPECT_EQ(e->code(), core::Code::kServerInvalid);
      EXPECT_EQ(e->message(), "Het adres van de server klopt niet. Het moet beginnen met https://.");
      EXPECT_FALSE(e->cause());
    } else {
      EXPECT_FALSE(err) << c.in << ": " << err.Text();
      EXPECT_EQ(origin, c.want);
    }
  }
}

}  // namespace
}  // namespace kavelo::engine
