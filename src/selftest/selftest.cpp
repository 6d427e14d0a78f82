/*
 * Puts a built program through four checks and turns each outcome into a name, a pass flag and a
 * text. A check returns a Result: its value is the text for a pass, its error the reason for a
 * failure, and toCheck folds both into one Check, so a failure does not stop the checks after it.
 * Run hands one time-limited context to the store and engine checks. Report prints the list and
 * gives the verdict.
 */
#include "selftest/selftest.h"

#include <chrono>

#include <fmt/format.h>

#include "base/bytes.h"
#include "core/error.h"
#include "engine/engine.h"
#include "platform/fs.h"
#include "secret/secret.h"

namespace kavelo::selftest {

namespace {

// Large enough that the chunked store makes an item ending in "#1", which the read-fault test
// needs. The number also appears in the expected report text.
constexpr size_t kSecretBytes = 5000;

// Runs fn when the scope ends.
template <class F>
class Finally {
 public:
  // The callable often captures locals by reference, so declare the guard after the variables it
  // uses: destruction runs in reverse order.
  explicit Finally(F fn) : fn_(std::move(fn)) {}
  ~Finally() { fn_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  F fn_;
};

Result<std::string> checkFrontend(const DistFunc& dist) {
  if (!dist) return errors::New("geen frontend in deze build");
  FileTree tree = TRY(dist());
  return fmt::format("{} bestanden ingebouwd", tree.FileCount());
}

// The random name keeps the test away from items already in the store.
Result<std::string> secretTest(const Context& ctx, secret::Store& store) {
  uint8_t suffix[8];
  TRY(RandomBytes(suffix));
  const std::string name = "selftest/" + Hex(suffix);
  Bytes value(kSecretBytes);
  TRY(RandomBytes(value));

  // The item must not outlive the test, whichever step fails: a Set that
  // failed part-way may have written some of it, and a failed Delete gets
  // one more try.
  bool gone = false;
  Finally cleanup([&] {
    if (!gone) store.Delete(ctx, name).Ignore();  // best effort; the report names the failure
  });

  if (Err e = store.Set(ctx, name, value)) return errors::Wrap("schrijven: %w", e);
  Result<Bytes> got = store.Get(ctx, name);
  // Delete runs before the read is judged, so a failed read still removes the item. If both fail,
  // the read error is the one reported.
  Err deleted = store.Delete(ctx, name);
  if (!got) return errors::Wrap("lezen: %w", got.error());
  if (*got != value) return errors::New("de gelezen waarde is niet de geschreven waarde");
  if (deleted) return errors::Wrap("verwijderen: %w", deleted);
  Result<Bytes> again = store.Get(ctx, name);
  // Only ErrNotFound proves the removal; a value or another error both end here.
  if (again || !errors::Is(again.error(), secret::ErrNotFound))
    return errors::New("het item staat er na verwijderen nog");
  gone = true;
  return fmt::format("{} bytes geschreven, gelezen en verwijderd", kSecretBytes);
}

Result<std::string> checkSecretStore(const Context& ctx, const StoreFactory& new_store) {
  if (!new_store) return secret::ErrNoStore;
  std::unique_ptr<secret::Store> store = TRY(new_store());
  return secretTest(ctx, *store);
}

// The guards unwind in reverse: the engine closes first and its directory is removed last. The
// in-memory secrets keep this check apart from the system's store.
Result<std::string> checkEngine(const Context& ctx, const std::string& version) {
  const std::string dir = TRY(platform::MakeTempDir("kavelo-selftest-"));
  Finally remove_dir([&] { platform::RemoveAll(dir).Ignore(); });  // best effort: a temporary directory

  engine::Options opts;
  opts.version = version;
  opts.data_dir = dir;
  opts.secrets = secret::NewMemory();

  std::unique_ptr<core::Core> first = TRY(engine::New(opts));
  // On the passing path this is a second Close, after the explicit one below.
  Finally close_first([&] { first->Close(ctx).Ignore(); });  // always succeeds

  if (Err e = first->Start(ctx)) return errors::Wrap("starten: %w", e);
  auto status = first->Status(ctx);
  if (!status) return errors::Wrap("status: %w", status.error());
  if (status->version != version) return errors::New("de kern meldt een andere versie dan de build");

  {
    std::unique_ptr<core::Core> second = TRY(engine::New(opts));
    Err refused = second->Start(ctx);
    second->Close(ctx).Ignore();  // always succeeds
    const core::Error* e = core::AsError(refused);
    // A refusal that is not a core::Error counts as kInternal and so fails the test below.
    core::Code code = e != nullptr ? e->code() : core::Code::kInternal;
    if (!refused || code != core::Code::kAlreadyRunning)
      return errors::New("een tweede kern op dezelfde gegevensmap is niet geweigerd");
  }

  // Closed here as well as by the guard, because the guard drops the error.
  if (Err e = first->Close(ctx)) return errors::Wrap("afsluiten: %w", e);
  return std::string("gestart, vergrendeling werkt, afgesloten");
}

// A missing function is a pass here, unlike a missing frontend or store.
Result<std::string> checkPlatform(const PlatformCheck& platform_check) {
  if (!platform_check) return std::string("niets te controleren");
  TRY(platform_check());
  return std::string("in orde");
}

Check toCheck(std::string name, const Result<std::string>& r) {
  if (r) return Check{std::move(name), true, *r};
  return Check{std::move(name), false, r.error().Text()};
}

}  // namespace

std::vector<Check> Run(const Context& ctx, const std::string& version, DistFunc dist, StoreFactory new_store,
                       PlatformCheck platform_check) {
  // Time used by the store check is no longer available to the engine check.
  auto [run, cancel] = WithTimeout(ctx, std::chrono::seconds(30));
  std::vector<Check> checks;
  checks.push_back(toCheck("frontend", checkFrontend(dist)));
  checks.push_back(toCheck("sleutelopslag", checkSecretStore(run, new_store)));
  checks.push_back(toCheck("kern", checkEngine(run, version)));
  checks.push_back(toCheck("systeem", checkPlatform(platform_check)));
  cancel();
  return checks;
}

bool Report(std::ostream& out, const std::string& version, const std::vector<Check>& checks) {
  bool all = true;
  out << fmt::format("Kavelo {} zelftest\n", version);
  for (const auto& c : checks) {
    // "ok" is padded to the four characters of "FOUT" so that the names line up.
    out << fmt::format("{} {}: {}\n", c.ok ? "ok  " : "FOUT", c.name, c.detail);
    all = all && c.ok;
  }
  out << (all ? "ZELFTEST GESLAAGD\n" : "ZELFTEST MISLUKT\n");
  return all;
}

}  // namespace kavelo::selftest
