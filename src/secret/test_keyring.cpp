/*
 * Gives the tests a throwaway keyring collection with a random password and a backend that writes
 * to it. The first use of the session builds everything in a fixed order: bus, transfer session,
 * collection, backend. Later calls share that one result, or the reason why there is none.
 * Locking, unlocking and listing go over D-Bus directly rather than through the backend under
 * test, so they can check it independently. A global test environment deletes the collection at
 * the end.
 */
#include "secret/test_keyring.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/bytes.h"
#include "secret/secret_service.h"

namespace kavelo::secret {

namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
// Creates and unlocks a collection with a password passed in the call, so no prompt has to be
// answered.
constexpr const char* kTestInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

// Gives two characters per byte, so 16 bytes make a 32-character password. Without random bytes
// the run aborts rather than going on with a predictable value.
std::string randomHex(size_t bytes) {
  Bytes b(bytes);
  if (RandomBytes(b)) std::abort();
  return Hex(b);
}

struct Session {
  GDBusConnection* bus = nullptr;
  std::string session_path;  // a "plain" transfer session for the password
  std::string password = randomHex(16);
  TestKeyring keyring;
};

// On success the caller owns the reply and must unref it. No reply type is checked here, so the
// caller's format string has to match what the method returns. Errors start with the method name,
// which tells the steps of `setUp` apart.
Result<GVariant*> call(GDBusConnection* bus, const std::string& path, const char* iface, const char* method,
                       GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, path.c_str(), iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    Err e = errors::New(fmt::format("{}: {}", method, error->message));
    g_error_free(error);
    return e;
  }
  return reply;
}

// Builds the Secret Service's secret struct: session, parameters, value, content type. A "plain"
// session does not encrypt, so the parameters are an empty array and the password goes as it is.
// `session_path` must already be set, since an empty string is no valid object path.
GVariant* passwordSecret(const Session& s) {
  return g_variant_new("(o@ay@ays)", s.session_path.c_str(),
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.password.data(), s.password.size(), 1),
                       "text/plain");
}

Err setUp(Session& s) {
  GError* error = nullptr;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (s.bus == nullptr) {
    Err e = errors::New(error->message);
    g_error_free(error);
    return e;
  }
  GVariant* opened = TRY(call(s.bus, kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                              g_variant_new("(sv)", "plain", g_variant_new_string(""))));
  const char* session_path = nullptr;
  // "&o" lends a pointer into the reply, so the path is copied before the unref; the collection
  // path below is handled the same way.
  g_variant_get(opened, "(v&o)", nullptr, &session_path);
  s.session_path = session_path;
  g_variant_unref(opened);

  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string("kavelo secret tests"));
  GVariant* created = TRY(call(s.bus, kServicePath, kTestInterface, "CreateWithMasterPassword",
                               g_variant_new("(a{sv}@(oayays))", &props, passwordSecret(s))));
  const char* collection = nullptr;
  g_variant_get(created, "(&o)", &collection);
  // Stored before the backend is opened: should that fail, the cleanup still finds the collection
  // and deletes it.
  s.keyring.collection_path = collection;
  g_variant_unref(created);

  SecretServiceOptions options;
  options.collection_path = s.keyring.collection_path;
  options.call_timeout = std::chrono::seconds(5);
  // Nobody answers a password prompt here: should one appear, give up as
  // soon as on any other call.
  options.unlock_timeout = options.call_timeout;
  s.keyring.items = TRY(NewSecretServiceBackend(options));
  return {};
}

Session& session() {
  // Runs once even when several threads ask first together, as initialising a local static is
  // thread-safe. A failed `setUp` is kept too and not tried again; the tests learn of it through
  // `failure`.
  static Session* s = [] {
    auto* made = new Session;
    if (std::getenv("KAVELO_DESKTOP_SESSION") == nullptr) {
      made->keyring.skip_reason =
          "the keyring tests run only in a private keyring: scripts/with-desktop.sh ./secret_test";
      return made;
    }
    if (Err e = setUp(*made)) {
      made->keyring.failure = "no usable Secret Service inside the desktop session: " + e.Text();
    }
    return made;
  }();
  return *s;
}

// Deletes the tests' collection after the last test.
class CollectionCleanup final : public ::testing::Environment {
 public:
  void TearDown() override {
    Session& s = session();
    if (s.keyring.collection_path.empty()) return;
    s.keyring.items.reset();
    // A test that stopped early may have left the collection locked. A failure here is reported,
    // but the deletion is still tried.
    if (Err e = UnlockTestCollection()) ADD_FAILURE() << e.Text();
    Result<GVariant*> deleted =
        call(s.bus, s.keyring.collection_path, "org.freedesktop.Secret.Collection", "Delete", nullptr);
    if (!deleted) {
      ADD_FAILURE() << deleted.error().Text();
    } else {
      g_variant_unref(*deleted);
    }
    s.keyring.collection_path.clear();
  }
};

// Registered while statics are initialised, before any test runs. GoogleTest takes ownership, so
// nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new CollectionCleanup);

}  // namespace

const TestKeyring& Keyring() { return session().keyring; }

Err LockTestCollection() {
  Session& s = session();
  const char* paths[] = {s.keyring.collection_path.c_str()};
  GVariant* reply = TRY(call(s.bus, kServicePath, "org.freedesktop.Secret.Service", "Lock",
                             g_variant_new("(@ao)", g_variant_new_objv(paths, 1))));
  g_variant_unref(reply);
  return {};
}

// Also called when the collection may be open already, as in a fixture's TearDown after the test
// has unlocked it.
Err UnlockTestCollection() {
  Session& s = session();
  GVariant* reply = TRY(call(s.bus, kServicePath, kTestInterface, "UnlockWithMasterPassword",
                             g_variant_new("(o@(oayays))", s.keyring.collection_path.c_str(), passwordSecret(s))));
  g_variant_unref(reply);
  return {};
}

Result<std::vector<std::string>> TestCollectionItems() {
  Session& s = session();
  GVariant* reply = TRY(call(s.bus, s.keyring.collection_path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Items")));
  // The property arrives wrapped in a variant; unpacking gives a reference of its own, hence two
  // unrefs. An empty collection yields an empty list, not an error.
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::vector<std::string> items;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  const char* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) items.emplace_back(path);
  g_variant_unref(value);
  g_variant_unref(reply);
  return items;
}

std::string TestName(std::string_view suffix) {
  // Drawn once per process: the same suffix gives the same name throughout a run, while separate
  // runs do not collide.
  static const std::string prefix = "kavelo-secret-test/" + randomHex(8) + "/";
  return prefix + std::string(suffix);
}

}  // namespace kavelo::secret
