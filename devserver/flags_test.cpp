/*
 * Checks the way from an argument list to finished Options, without starting a server. The tests
 * cover where the azure settings come from, how values given as flags arrive in their fields, and
 * which error a bad list produces. Environment variables come from a map through a lookup
 * function, so the machine's own environment plays no part.
 */
#include <gtest/gtest.h>

#include <map>

#include "devserver/flags.h"

namespace kavelo::devserver {
namespace {

// Leaves env empty, so the lists that go through here see no environment variables.
Result<Flags> Parse(std::vector<std::string_view> args) { return ParseFlags(args); }

TEST(FlagsTest, StorageFlagsAndSecretsFromTheEnvironment) {
  // The two keys differ so that the result shows which source won: az must end up with a2V5 from
  // the connection string, not b3RoZXI=.
  std::map<std::string, std::string> vars = {
      {"AZURE_STORAGE_CONNECTION_STRING",
       "DefaultEndpointsProtocol=http;AccountName=acc;AccountKey=a2V5;BlobEndpoint=http://127.0.0.1:1/acc;"},
      {"AZURE_STORAGE_KEY", "b3RoZXI="}};
  // Captures vars by reference, so the erase further down also changes what this lookup finds.
  EnvLookup env = [&](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  auto az = ParseFlags({"--data", "d", "--storage", "azure", "--azure-container", "c"}, env);
  ASSERT_TRUE(az) << az.error().Text();
  EXPECT_EQ(az->options.storage.kind, "azure");
  EXPECT_EQ(az->options.storage.azure_account, "acc");
  EXPECT_EQ(az->options.storage.azure_key, "a2V5");
  EXPECT_EQ(az->options.storage.azure_endpoint, "http://127.0.0.1:1/acc");
  EXPECT_EQ(az->options.storage.azure_container, "c");
  EXPECT_EQ(az->options.upload_mode, UploadMode::kBlocks);

  // The key alone from the environment, the rest from flags.
  vars.erase("AZURE_STORAGE_CONNECTION_STRING");
  // With an account given as a flag, ParseFlags does not ask for the connection string at all and
  // looks up only the key.
  auto split = ParseFlags({"--data", "d", "--storage=azure", "--azure-endpoint", "http://127.0.0.1:2/a",
                           "--azure-account", "a"},
                          env);
  ASSERT_TRUE(split) << split.error().Text();
  EXPECT_EQ(split->options.storage.azure_key, "b3RoZXI=");
  EXPECT_EQ(split->options.storage.azure_endpoint, "http://127.0.0.1:2/a");

  // A connection string names the cloud endpoint when it has no BlobEndpoint.
  auto cloud = ParseFlags({"--data", "d", "--storage", "azure", "--azure-connection-string",
                           "DefaultEndpointsProtocol=https;AccountName=acme;AccountKey=a2V5;EndpointSuffix=core.windows.net"});
  // The endpoint is put together from the protocol, the account name and the suffix: https, acme
  // and core.windows.net.
  ASSERT_TRUE(cloud) << cloud.error().Text();
  EXPECT_EQ(cloud->options.storage.azure_endpoint, "https://acme.blob.core.windows.net");

  for (std::vector<std::string_view> bad : {
           std::vector<std::string_view>{"--data", "d", "--storage", "disk"},
           std::vector<std::string_view>{"--data", "d", "--storage", "azure"},  // no account without env
           std::vector<std::string_view>{"--data", "d", "--storage", "s3"},
           std::vector<std::string_view>{"--data", "d", "--storage", "azure", "--azure-connection-string", "nonsense"},
       }) {
    // bad[3] is the storage kind, printed to help tell the lists apart. A list added here needs at
    // least four entries.
    EXPECT_FALSE(ParseFlags(bad)) << bad[3];
  }
  // Endpoint, account and key are all present, so the explicit parts mode is what is left to
  // refuse.
  EXPECT_FALSE(ParseFlags({"--data", "d", "--storage", "azure", "--azure-account", "a", "--azure-key", "a2V5",
                           "--azure-endpoint", "http://x", "--upload-mode", "parts"}));
  // Local storage stays the default.
  auto plain = ParseFlags({"--data", "d"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->options.storage.kind, "local");
}

TEST(FlagsTest, ReadsEveryFlag) {
  // Mixes the "--flag value" and "--flag=value" forms. Some values sit on the edge of their range
  // (8 blocks, 0 days, a delay share of 1), and the three shares that exclude each other add up to
  // 0.35, below the limit of 1.
  auto f = Parse({"--listen", "127.0.0.1:8123", "--data=/tmp/x", "--upload-mode", "parts", "--blocks-per-part", "8",
                  "--max-file-bytes", "100", "--max-box-bytes=200", "--max-expiry-days", "0", "--ticket-lifetime",
                  "60", "--recipient-check", "off", "--fault-503", "0.2",
                  "--fault-403", "0.1", "--fault-drop", "0.05", "--fault-delay", "1",
                  "--fault-delay-ms", "20", "--fault-retry-after", "3", "--fault-api-429", "0.5", "--fault-seed", "9"});
  ASSERT_TRUE(f) << f.error().Text();
  const Options& o = f->options;
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 8123);
  EXPECT_EQ(o.data_dir, "/tmp/x");
  EXPECT_EQ(o.upload_mode, UploadMode::kParts);
  EXPECT_EQ(o.blocks_per_part, 8);
  EXPECT_EQ(o.max_file_bytes, 100);
  EXPECT_EQ(o.max_box_bytes, 200);
  EXPECT_EQ(o.max_expiry_days, 0);
  EXPECT_EQ(o.ticket_lifetime, std::chrono::seconds(60));
  EXPECT_FALSE(o.recipient_check);
  EXPECT_DOUBLE_EQ(o.faults.refuse_503, 0.2);
  EXPECT_DOUBLE_EQ(o.faults.refuse_403, 0.1);
  EXPECT_DOUBLE_EQ(o.faults.drop, 0.05);
  EXPECT_DOUBLE_EQ(o.faults.delay, 1);
  EXPECT_EQ(o.faults.delay_for, std::chrono::milliseconds(20));
  EXPECT_EQ(o.faults.retry_after_seconds, 3);
  EXPECT_DOUBLE_EQ(o.faults.api_429, 0.5);
  EXPECT_EQ(o.faults.seed, 9u);

  auto v6 = Parse({"--listen", "[::1]:0", "--data", "d"});
  ASSERT_TRUE(v6);
  // The brackets belong to the command line form only and must be gone from the host.
  EXPECT_EQ(v6->options.host, "::1");
  EXPECT_TRUE(v6->options.recipient_check);  // on unless asked otherwise
  auto help = Parse({"--data", "d", "--help"});
  // Help is a success and not an error, so a caller has to look at the help field before using the
  // options.
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
  EXPECT_NE(Usage().find("--fault-503"), std::string::npos);
}

TEST(FlagsTest, RefusesBadFlagsWithAClearError) {
  struct Case {
    // A value such as "-1" reaches its setter although it starts with a dash, and fails there on
    // the range.
    std::vector<std::string_view> args;
    // A piece that must occur in the error text. The loopback and "exceed 1" cases need their
    // --data, because ParseFlags checks for that first and would report it instead.
    const char* says;
  } cases[] = {
      {{"--listen", "127.0.0.1:0"}, "--data DIR is required"},
      {{"--data", "d", "--listen", "0.0.0.0:80"}, "only loopback"},
      {{"--data", "d", "--listen", "192.168.1.5:80"}, "only loopback"},
      {{"--data", "d", "--listen", "127.0.0.1"}, "HOST:PORT"},
      {{"--data", "d", "--listen", "127.0.0.1:70000"}, "0 to 65535"},
      {{"--data", "d", "--upload-mode", "chunks"}, "blocks or parts"},
      {{"--data", "d", "--blocks-per-part", "9"}, "2 to 8"},
      {{"--data", "d", "--blocks-per-part", "four"}, "2 to 8"},
      {{"--data", "d", "--max-file-bytes", "-1"}, "--max-file-bytes"},
      {{"--data", "d", "--recipient-check", "yes"}, "on or off"},
      {{"--data", "d", "--fault-503", "1.5"}, "0 to 1"},
      {{"--data", "d", "--fault-503", "0.6", "--fault-403", "0.6"}, "exceed 1"},
      {{"--data", "d", "--frobnicate"}, "unknown argument"},
      {{"--data"}, "wants a value"},
  };
  for (const auto& c : cases) {
    auto f = Parse(c.args);
    // Stops the test when a list is accepted, since the next line reads the error, which only a
    // failed result has.
    ASSERT_FALSE(f) << c.says;
    EXPECT_NE(f.error().Text().find(c.says), std::string::npos) << f.error().Text();
  }
}

}  // namespace
}  // namespace kavelo::devserver
