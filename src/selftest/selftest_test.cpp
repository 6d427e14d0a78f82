/*
 * Exercises the self-test through the functions it accepts, replacing the frontend, the store and
 * the platform check while the engine check runs a real engine. The stores range from a plain
 * in-memory one to ones with injected faults or false answers. Tests read results by position, so
 * they depend on the order in which Run adds them: 0 frontend, 1 store, 2 engine, 3 system.
 * PrivateTmp redirects the temporary directory, which lets a test count what the engine check
 * leaves there.
 */
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/webview.h"
#include "secret/chunked.h"
#include "secret/test_items.h"
#include "selftest/selftest.h"

namespace kavelo::selftest {
namespace {

namespace fs = std::filesystem;

// One file sits in a subdirectory; the expected count is still 3, so "js" itself does not count.
FileTree ThreeFiles() {
  return FileTree({{"index.html", "<html>"}, {"style.css", "body{}"}, {"js/main.js", "import"}});
}

// The variable that names the temporary directory: GetTempPathW reads TMP
// first; POSIX programs read TMPDIR.
#ifdef _WIN32
constexpr const char* kTmpVar = "TMP";
void SetVar(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
void UnsetVar(const char* name) { _putenv_s(name, ""); }  // an empty value removes it
#else
constexpr const char* kTmpVar = "TMPDIR";
// The final 1 makes setenv replace a value that is already set.
void SetVar(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetVar(const char* name) { ::unsetenv(name); }
#endif

// Points the system's temporary directory at a private one, so that a test
// can see what the self-test leaves behind there.
class PrivateTmp {
 public:
  // The directory is made before the variable changes, so it lands in the original temporary
  // directory and not inside itself.
  PrivateTmp() {
    dir_ = platform::MakeTempDir("kavelo-selftest-test-").value_or("/nonexistent");
    const char* old = std::getenv(kTmpVar);
    // Copied at once, because changing the environment may invalidate the pointer from getenv.
    if (old) old_ = old;
    // Kept apart from old_, since a variable that is set but empty differs from one that is not
    // set.
    had_ = old != nullptr;
    SetVar(kTmpVar, dir_);
  }
  ~PrivateTmp() {
    if (had_) SetVar(kTmpVar, old_);
    else UnsetVar(kTmpVar);
    platform::RemoveAll(dir_).Ignore();  // best effort in a test
  }
  // Counts the top level only: a leftover directory with ten files in it counts as 1.
  int Entries() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      (void)e;
      ++n;
    }
    return n;
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_, old_;
  bool had_ = false;
};

StoreFactory MemoryFactory() {
  return [] { return Result<std::unique_ptr<secret::Store>>(secret::NewMemory()); };
}

// A chunked store over items that fail where the test says.
struct FaultyStore {
  std::shared_ptr<secret::MemoryItems> items = std::make_shared<secret::MemoryItems>();
  // The lambda holds its own reference to the items. Run destroys the store it gets, but the test
  // can still inspect what that store left behind.
  StoreFactory Factory() {
    return [items = items] { return Result<std::unique_ptr<secret::Store>>(secret::NewChunked(items)); };
  }
};

// Compares the whole report, so a change to a text, the order or the padding shows up here. The 3
// comes from ThreeFiles and the 5000 from kSecretBytes.
TEST(Run, AllChecksPass) {
  PrivateTmp tmp;
  auto checks = selftest::Run(Context::Background(), "0.1.0", [] { return Result<FileTree>(ThreeFiles()); }, MemoryFactory(),
                    [] { return Err(); });
  std::ostringstream out;
  EXPECT_TRUE(Report(out, "0.1.0", checks));
  EXPECT_EQ(out.str(),
            "Kavelo 0.1.0 zelftest\n"
            "ok   frontend: 3 bestanden ingebouwd\n"
            "ok   sleutelopslag: 5000 bytes geschreven, gelezen en verwijderd\n"
            "ok   kern: gestart, vergrendeling werkt, afgesloten\n"
            "ok   systeem: in orde\n"
            "ZELFTEST GESLAAGD\n");
  EXPECT_EQ(tmp.Entries(), 0);  // the engine's data directory is gone
}

// Two of the four checks fail, which is enough to make Report return false, while the engine check
// still runs and passes.
TEST(Run, MissingPiecesFailTheirOwnCheckOnly) {
  PrivateTmp tmp;
  auto checks = selftest::Run(Context::Background(), "0.1.0", nullptr, nullptr, nullptr);
  std::ostringstream out;
  EXPECT_FALSE(Report(out, "0.1.0", checks));
  EXPECT_EQ(out.str(),
            "Kavelo 0.1.0 zelftest\n"
            "FOUT frontend: geen frontend in deze build\n"
            "FOUT sleutelopslag: secret: geen sleutelopslag op dit systeem\n"
            "ok   kern: gestart, vergrendeling werkt, afgesloten\n"
            "ok   systeem: niets te controleren\n"
            "ZELFTEST MISLUKT\n");
}

TEST(Run, FailuresOfTheFunctionsAreReported) {
  PrivateTmp tmp;
  auto checks = selftest::Run(
      Context::Background(), "0.1.0",
      [] { return Result<FileTree>(errors::New("frontend: niet gebouwd (draai eerst ./dev build)")); },
      [] { return Result<std::unique_ptr<secret::Store>>(errors::New("secret: geen sessiebus")); },
      [] { return platform::ErrWebViewMissing; });
  // ASSERT rather than EXPECT: the lines below index the vector and must not run on a shorter one.
  ASSERT_EQ(checks.size(), 4u);
  // The function's own error text arrives without a prefix, because the check passes it on
  // unchanged.
  EXPECT_EQ(checks[0].detail, "frontend: niet gebouwd (draai eerst ./dev build)");
  EXPECT_EQ(checks[1].detail, "secret: geen sessiebus");
  EXPECT_TRUE(checks[2].ok);
  EXPECT_FALSE(checks[3].ok);
#ifdef _WIN32
  EXPECT_EQ(checks[3].detail, "de WebView2-runtime van Microsoft ontbreekt");
#else
  EXPECT_EQ(checks[3].detail, "de WebKitGTK-runtime ontbreekt");
#endif
}

// Each case breaks one step of the store check and then requires that the cleanup emptied the
// store. The fault function is asked per operation, and a non-empty Err makes that operation fail.
TEST(Run, AFailingStoreLeavesNoItemBehind) {
  struct Case {
    const char* name;
    std::function<Err(std::string_view op, std::string_view item, int& calls)> fault;
    // Compared with the whole detail text, not just its beginning.
    std::string want_prefix;
  } cases[] = {
      // The chunks are written, then the header fails.
      {"header write",
       [](std::string_view op, std::string_view item, int&) {
         // Chunk names contain '#' and the header's name does not, so only the header write fails.
         // The chunks are then already stored, and the cleanup must remove them.
         return op == "write" && item.find('#') == std::string_view::npos ? errors::New("kapot") : Err();
       },
       "schrijven: kapot"},
      {"read of a chunk",
       [](std::string_view op, std::string_view item, int&) {
         return op == "read" && item.ends_with("#1") ? errors::New("kapot") : Err();
       },
       "lezen: kapot"},
      {"first delete",
       [](std::string_view op, std::string_view, int& calls) {
         // calls goes up only for "remove", as && stops early for other operations. The first
         // removal sees 0 and fails; the cleanup's Delete sees 1 or more and succeeds.
         return op == "remove" && calls++ == 0 ? errors::New("kapot") : Err();
       },
       "verwijderen: kapot"},
  };
  for (auto& c : cases) {
    PrivateTmp tmp;
    FaultyStore store;
    int calls = 0;
    // The counter starts at 0 for each case and is captured by reference, so it keeps its value
    // between operations.
    store.items->fault = [&](std::string_view op, std::string_view item) { return c.fault(op, item, calls); };
    auto checks = selftest::Run(Context::Background(), "0.1.0", nullptr, store.Factory(), nullptr);
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_FALSE(checks[1].ok) << c.name;
    EXPECT_EQ(checks[1].detail, c.want_prefix) << c.name;
    store.items->fault = nullptr;
    EXPECT_EQ(store.items->size(), 0u) << c.name;  // not a chunk, not a header
    EXPECT_TRUE(checks[2].ok) << c.name << ": " << checks[2].detail;
    EXPECT_EQ(tmp.Entries(), 0) << c.name;
  }
}

// A store that hands back something else than it was given, or keeps what
// it should delete.
class LyingStore final : public secret::Store {
 public:
  bool wrong_value = false;
  bool keep = false;
  Err Delete(const Context& ctx, std::string_view name) override {
    // Reports success without deleting, so only the second Get in the store check can reveal it.
    return keep ? Err() : inner_->Delete(ctx, name);
  }
  Result<Bytes> Get(const Context& ctx, std::string_view name) override {
    auto v = inner_->Get(ctx, name);
    // Flips the lowest bit of the first byte, for example 0x41 to 0x40. The size stays the same,
    // so only a comparison of the contents notices.
    if (v && wrong_value && !v->empty()) (*v)[0] ^= 1;
    return v;
  }
  Err Set(const Context& ctx, std::string_view name, ByteView value) override {
    return inner_->Set(ctx, name, value);
  }

 private:
  std::unique_ptr<secret::Store> inner_ = secret::NewMemory();
};

TEST(Run, AStoreThatLiesIsCaught) {
  // Kind 0 alters the value read and kind 1 keeps the item. One lie at a time, because a wrong
  // value would be reported before the kept item is.
  for (int kind = 0; kind < 2; ++kind) {
    auto checks = selftest::Run(Context::Background(), "0.1.0", nullptr,
                      [kind] {
                        auto s = std::make_unique<LyingStore>();
                        s->wrong_value = kind == 0;
                        s->keep = kind == 1;
                        return Result<std::unique_ptr<secret::Store>>(std::move(s));
                      },
                      nullptr);
    EXPECT_EQ(checks[1].detail, kind == 0 ? "de gelezen waarde is niet de geschreven waarde"
                                          : "het item staat er na verwijderen nog");
  }
}

TEST(Run, NoTemporaryDirectoryFailsOnlyTheEngineCheck) {
  PrivateTmp tmp;
  // A path inside the fresh private directory, so it cannot exist yet. The PrivateTmp destructor
  // puts back the original value, not this one.
  SetVar(kTmpVar, tmp.path() + "/missing");
  auto checks = selftest::Run(Context::Background(), "0.1.0", nullptr, MemoryFactory(), nullptr);
  EXPECT_TRUE(checks[1].ok);
  EXPECT_FALSE(checks[2].ok);
  EXPECT_TRUE(checks[2].detail.starts_with("mkdtemp ")) << checks[2].detail;
  EXPECT_TRUE(checks[3].ok);
}

// The real secret store, inside scripts/with-desktop.sh.
TEST(Run, WithTheSystemsSecretStore) {
  if (std::getenv("KAVELO_DESKTOP_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-desktop.sh";
  auto checks = selftest::Run(Context::Background(), "0.1.0", nullptr,
                    [] { return secret::NewOS(); }, nullptr);
  // The frontend is absent and fails its check here, so only the store's result is judged.
  EXPECT_TRUE(checks[1].ok) << checks[1].detail;
}

}  // namespace
}  // namespace kavelo::selftest
