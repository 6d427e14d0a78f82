// The Secret Service backend against a real gnome-keyring: a locked keyring
// is a failure of the store and never "not found", the system's store works
// through the default collection, several threads may use it at once; and
// without a bus or a service, or with one that never answers, opening fails
// quickly with a clear error (run in child processes, since the session bus
// of a process is fixed once it is first used).
#include "secret/secret_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "secret/chunked.h"
#include "secret/secret.h"
#include "secret/test_items.h"
#include "secret/test_keyring.h"

extern char** environ;

namespace kavelo::secret {
namespace {

void expectCollectionEmpty() {
  auto left = TestCollectionItems();
  ASSERT_TRUE(left.has_value()) << left.error().Text();
  EXPECT_TRUE(left->empty()) << left->size() << " items left in the keyring";
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

class LockedKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KAVELO_REQUIRE_KEYRING();
    store_ = NewChunked(Keyring().items);
  }
  void TearDown() override {
    if (!store_) return;
    ASSERT_FALSE(UnlockTestCollection());
    ASSERT_FALSE(store_->Delete(ctx_, name_));
    expectCollectionEmpty();
  }

  // Locked, or (should a prompt for the password appear and nobody answer)
  // cut short by the call bound: either way a failure, never "not found".
  static void expectLockedFailure(const Err& err, std::vector<std::string_view> prefixes) {
    ASSERT_TRUE(err);
    EXPECT_FALSE(errors::Is(err, ErrNotFound)) << err.Text();
    EXPECT_TRUE(errors::Is(err, ErrLocked) || errors::Is(err, ErrNoAnswer)) << err.Text();
    EXPECT_TRUE(std::any_of(prefixes.begin(), prefixes.end(), [&](auto p) { return startsWith(err.Text(), p); }))
        << err.Text();
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<Store> store_;
  std::string name_ = TestName("locked/rt");
};

TEST_F(LockedKeyringTest, IsAStoreFailureNeverNotFound) {
  ASSERT_FALSE(store_->Set(ctx_, name_, ToBytes("refresh-token")));
  ASSERT_FALSE(LockTestCollection());

  expectLockedFailure(store_->Get(ctx_, name_).err(), {"Secret Service lezen: "});
  expectLockedFailure(store_->Get(ctx_, TestName("locked/never-written")).err(), {"Secret Service lezen: "});
  expectLockedFailure(store_->Delete(ctx_, name_), {"Secret Service lezen: "});
  // gnome-keyring's search mostly returns the locked item (refused when
  // removing it) and now and then nothing (refused because the collection
  // is locked): both are failures.
  expectLockedFailure(Keyring().items->remove(name_), {"Secret Service verwijderen: ", "Secret Service lezen: "});

  Err set = store_->Set(ctx_, name_, ToBytes("other"));
  ASSERT_TRUE(set);
  EXPECT_FALSE(errors::Is(set, ErrNotFound));
  EXPECT_TRUE(startsWith(set.Text(), "Secret Service schrijven: ")) << set.Text();

  ASSERT_FALSE(UnlockTestCollection());
  Result<Bytes> got = store_->Get(ctx_, name_);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, ToBytes("refresh-token")) << "nothing was lost while locked";
}

TEST(SecretServiceOS, StoresThroughTheDefaultCollection) {
  KAVELO_REQUIRE_KEYRING();
  Result<std::unique_ptr<Store>> store = NewOS();
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  Context ctx = Context::Background();
  std::string name = TestName("os/rt");
  Bytes value(3000, 0x5a);
  Err set = (*store)->Set(ctx, name, value);
  ASSERT_FALSE(set) << set.Text()
                    << " (no default collection? the session's login keyring must be created and unlocked)";
  Result<Bytes> got = (*store)->Get(ctx, name);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, value);
  ASSERT_FALSE((*store)->Delete(ctx, name));
  EXPECT_EQ((*store)->Get(ctx, name).err(), ErrNotFound);

  Result<std::shared_ptr<ItemBackend>> items = NewSecretServiceBackend({});
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(PresentItems(**items, name).empty());
}

TEST(SecretServiceThreads, SeveralStoresOnSeveralThreadsAtOnce) {
  KAVELO_REQUIRE_KEYRING();
  SecretServiceOptions options;
  options.collection_path = Keyring().collection_path;
  Result<std::shared_ptr<ItemBackend>> second = NewSecretServiceBackend(options);
  ASSERT_TRUE(second.has_value()) << second.error().Text();

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<Store> store = NewChunked(t % 2 ? *second : Keyring().items);
      Context ctx = Context::Background();
      std::string name = TestName(fmt::format("thread/{}", t));
      for (int round = 0; round < 4; ++round) {
        Bytes value(2500 + round, static_cast<uint8_t>(t * 16 + round));
        if (store->Set(ctx, name, value)) ++failures;
        Result<Bytes> got = store->Get(ctx, name);
        if (!got || *got != value) ++failures;
      }
      if (store->Delete(ctx, name)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  expectCollectionEmpty();
}

// ---- No secret service: run in a child process ----------------------------

constexpr const char* kChildVar = "KAVELO_SECRET_CHILD";
constexpr const char* kChildBusVar = "KAVELO_SECRET_CHILD_BUS";

// Counts the calls that a silent name owner has swallowed.
struct Swallowed {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
};

// Drops every method call to this connection: a service that never answers.
GDBusMessage* swallowCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    if (data != nullptr) {
      auto* seen = static_cast<Swallowed*>(data);
      std::lock_guard lock(seen->mu);
      ++seen->calls;
      seen->cv.notify_all();
    }
    return nullptr;
  }
  return message;
}

// Takes the name on the bus and never answers (the Secret Service's, unless
// told otherwise). Fails when someone else has the name already.
Err ownNameSilently(const char* address, GDBusConnection** out, const char* name = "org.freedesktop.secrets",
                    Swallowed* seen = nullptr) {
  GError* error = nullptr;
  GDBusConnection* owner = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (owner == nullptr) {
    Err e = errors::New(error->message);
    g_error_free(error);
    return e;
  }
  g_dbus_connection_add_filter(owner, swallowCalls, seen, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    Err e = errors::New(error->message);
    g_error_free(error);
    g_object_unref(owner);
    return e;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1) {  // not the primary owner
    g_dbus_connection_close_sync(owner, nullptr, nullptr);
    g_object_unref(owner);
    return errors::New(fmt::format("{} has another owner", name));
  }
  *out = owner;
  return {};
}

// Unlocking a locked keyring shows its password prompt, and the person at
// the screen may take much longer than any call's bound to type the
// password. The prompter here is a name owner that never answers (someone
// still typing); only when it goes away (the prompt is dismissed) does the
// unlock end, with the keyring's own answer rather than the call bound's.
TEST(SecretServicePrompt, UnlockWaitsForThePersonAtThePrompt) {
  KAVELO_REQUIRE_KEYRING();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  Swallowed seen;
  GDBusConnection* prompter = nullptr;
  if (Err e = ownNameSilently(address, &prompter, "org.gnome.keyring.SystemPrompter", &seen))
    GTEST_SKIP() << "cannot stand in for the keyring's prompter: " << e.Text();

  SecretServiceOptions options;
  options.collection_path = Keyring().collection_path;
  // Short, to keep the test quick, yet long enough for every ordinary call
  // on a busy machine.
  options.call_timeout = std::chrono::seconds(1);
  options.unlock_timeout = std::chrono::minutes(2);
  Result<std::shared_ptr<ItemBackend>> items = NewSecretServiceBackend(options);
  ASSERT_TRUE(items.has_value()) << items.error().Text();
  std::unique_ptr<Store> store = NewChunked(*items);
  std::unique_ptr<Store> cleanup = NewChunked(Keyring().items);
  Context ctx = Context::Background();
  std::string name = TestName("prompt/rt");
  ASSERT_FALSE(cleanup->Set(ctx, name, ToBytes("refresh-token")));
  ASSERT_FALSE(LockTestCollection());

  std::atomic<bool> dismissed{false};
  bool ended = false, ended_before_dismissed = false;  // under seen.mu
  auto got = std::async(std::launch::async, [&] {
    Result<Bytes> r = store->Get(ctx, name);
    std::lock_guard lock(seen.mu);
    ended = true;
    ended_before_dismissed = !dismissed.load();
    seen.cv.notify_all();
    return r;
  });
  {
    // The prompt is up, or the read already gave up.
    std::unique_lock lock(seen.mu);
    seen.cv.wait(lock, [&] { return seen.calls > 0 || ended; });
  }
  // Typing: well past the bound of an ordinary call.
  std::this_thread::sleep_for(options.call_timeout * 2);
  dismissed = true;
  g_dbus_connection_close_sync(prompter, nullptr, nullptr);
  g_object_unref(prompter);

  Result<Bytes> result = got.get();
  EXPECT_FALSE(ended_before_dismissed) << "the unlock was cut off while the prompt was up";
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(errors::Is(result.error(), ErrLocked)) << result.error().Text();
  EXPECT_FALSE(errors::Is(result.error(), ErrNoAnswer)) << result.error().Text();

  ASSERT_FALSE(UnlockTestCollection());
  EXPECT_EQ(cleanup->Get(ctx, name).value(), ToBytes("refresh-token"));
  Err deleted = cleanup->Delete(ctx, name);
  ASSERT_FALSE(deleted) << deleted.Text();
  expectCollectionEmpty();
}

// Not a test of its own: the body of the child processes below.
TEST(SecretServiceChild, Probe) {
  const char* probe = std::getenv(kChildVar);
  if (probe == nullptr) GTEST_SKIP() << "runs only as the child of the SecretServiceAbsent tests";
  Err err;
  GDBusConnection* owner = nullptr;
  if (std::string_view(probe) == "hang") {
    ASSERT_FALSE(ownNameSilently(std::getenv(kChildBusVar), &owner));
    SecretServiceOptions options;
    options.open_timeout = std::chrono::seconds(1);
    err = NewSecretServiceBackend(options).err();
  } else {
    err = NewOS().err();
  }
  std::printf("RESULT %s\nNOSTORE %d\n", err ? err.Text().c_str() : "ok", errors::Is(err, ErrNoStore) ? 1 : 0);
  std::fflush(stdout);
  if (owner != nullptr) {
    g_dbus_connection_close_sync(owner, nullptr, nullptr);
    g_object_unref(owner);
  }
}

struct ChildRun {
  int status = -1;
  std::map<std::string, std::string> lines;  // "RESULT" -> text, "NOSTORE" -> 0/1
};

// Runs this binary's Probe in a child with the given variables (nullopt:
// unset) and the probe's name; gives its exit status and answers.
ChildRun runChild(const std::string& probe, const std::map<std::string, std::optional<std::string>>& vars) {
  std::map<std::string, std::optional<std::string>> changes = vars;
  changes[kChildVar] = probe;
  changes["DISPLAY"] = std::nullopt;  // never let GLib start a bus of its own
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [key, value] : changes) {
    if (value) env.push_back(key + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=SecretServiceChild.Probe";
  char* argv[] = {self.data(), filter.data(), nullptr};

  ChildRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  if (spawned == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = status;
  }
  close(out[0]);
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    size_t space = line.find(' ');
    if (space != std::string::npos) run.lines[line.substr(0, space)] = line.substr(space + 1);
    start = end + 1;
  }
  if (!run.lines.contains("RESULT")) run.lines["RESULT"] = "(no answer) " + output;
  return run;
}

// A private dbus-daemon that offers no services at all.
class PrivateBus {
 public:
  PrivateBus() {
    char tmpl[] = "/tmp/kavelo-bus-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::ofstream(dir_ + "/bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                         "<busconfig><type>session</type><listen>unix:path="
                                      << dir_
                                      << "/bus</listen><auth>EXTERNAL</auth>"
                                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                         "<allow eavesdrop=\"true\"/>"
                                         "<allow own=\"*\"/></policy></busconfig>\n";
    std::string config = "--config-file=" + dir_ + "/bus.conf";
    std::string daemon = "/usr/bin/dbus-daemon";
    std::string nofork = "--nofork", print = "--print-address=1";
    char* argv[] = {daemon.data(), config.data(), nofork.data(), print.data(), nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, daemon.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The daemon prints its address once it listens.
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
};

void expectNoStore(const ChildRun& run, const std::string& text) {
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "child status " << run.status;
  EXPECT_EQ(run.lines.at("RESULT"), text);
  EXPECT_EQ(run.lines.count("NOSTORE") ? run.lines.at("NOSTORE") : "", "1");
}

TEST(SecretServiceAbsent, WithoutASessionBus) {
  char tmpl[] = "/tmp/kavelo-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path runtime = tmpl;  // an XDG_RUNTIME_DIR without a bus socket

  expectNoStore(runChild("open", {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.string()}}),
                "secret: geen sleutelopslag op dit systeem: geen D-Bus-sessiebus (DBUS_SESSION_BUS_ADDRESS is niet "
                "gezet)");

  ChildRun missing = runChild("open", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string()}});
  expectNoStore(missing, missing.lines.at("RESULT"));
  EXPECT_TRUE(startsWith(missing.lines.at("RESULT"), "secret: geen sleutelopslag op dit systeem: sessiebus niet "
                                                     "bereikbaar: "))
      << missing.lines.at("RESULT");
  std::filesystem::remove_all(runtime);
}

TEST(SecretServiceAbsent, OnABusWithoutAnsweringService) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "private dbus-daemon did not start";

  expectNoStore(runChild("open", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}),
                "secret: geen sleutelopslag op dit systeem: geen Secret Service (org.freedesktop.secrets) op de "
                "sessiebus");
  expectNoStore(runChild("hang", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {kChildBusVar, bus.address()}}),
                "secret: geen sleutelopslag op dit systeem: Secret Service openen: geen antwoord binnen 1 s");
}

}  // namespace
}  // namespace kavelo::secret
