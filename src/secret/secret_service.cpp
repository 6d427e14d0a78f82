// The Secret Service backend. libsecret's sync calls run a private main loop
// per call and wait on D-Bus; each call here gets a GCancellable that a timer
// thread cancels after the bound, so that a hung service gives an error
// instead of a caller waiting for D-Bus's own time-out.
//
// A locked keyring is the one case that looks like "not found" from outside:
// a search can come back empty without an error. Reading that as not found
// would sign the user out, so a search that finds locked items, or nothing in
// a locked collection, asks the service to unlock and searches again, and an
// item or collection that stays locked is a failure of the store. Unlocking
// may show the keyring's password prompt, so that one call has a bound of
// minutes (unlock_timeout) instead of the seconds of every other call.
#include "secret/secret_service.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

// secret_collection_new_for_dbus_path_sync (a collection named by its path,
// used when the options name one) is in libsecret's "unstable" part, which has
// been unchanged since 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "secret/secret.h"

namespace kavelo::secret {

const Err ErrLocked = errors::New("de sleutelbos is vergrendeld");
const Err ErrNoAnswer = errors::New("geen antwoord van de Secret Service");

namespace {

constexpr std::string_view kTargetPrefix = "cloud.morvani.kavelo/";
constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kContentType = "application/octet-stream";

constexpr std::string_view kReadFailed = "Secret Service lezen: %w";
constexpr std::string_view kWriteFailed = "Secret Service schrijven: %w";
constexpr std::string_view kRemoveFailed = "Secret Service verwijderen: %w";

const SecretSchema kSchema = {
    "cloud.morvani.kavelo",
    SECRET_SCHEMA_NONE,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// Every libsecret call of the process goes through this lock. A store already
// serialises its own operations; this keeps two stores (the engine's and the
// self-test's, say) from driving libsecret's sync calls on two threads at once.
std::mutex& libsecretMutex() {
  static std::mutex mu;
  return mu;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A GCancellable that a timer thread cancels once the limit has passed.
class CallBound {
 public:
  explicit CallBound(std::chrono::milliseconds limit) : limit_(limit), cancellable_(g_cancellable_new()) {
    try {
      timer_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
      // No thread to bound the call with: fail the call rather than risk a
      // wait without end.
      no_timer_ = true;
      g_cancellable_cancel(cancellable_);
    }
  }
  ~CallBound() {
    if (timer_.joinable()) {
      timer_.request_stop();
      timer_.join();
    }
    g_object_unref(cancellable_);
  }
  CallBound(const CallBound&) = delete;
  CallBound& operator=(const CallBound&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  std::chrono::milliseconds limit() const { return limit_; }
  bool TimedOut() const { return timed_out_; }
  bool NoTimer() const { return no_timer_; }

 private:
  void run(std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, limit_, [] { return false; });
    if (stop.stop_requested()) return;
    timed_out_ = true;
    g_cancellable_cancel(cancellable_);
  }

  std::chrono::milliseconds limit_;
  GCancellable* cancellable_;
  std::atomic<bool> timed_out_{false};
  bool no_timer_ = false;
  std::jthread timer_;
};

// The error of a failed call: the bound's own when it cut the call short.
Err callError(const CallBound& bound, const GError* error) {
  if (bound.NoTimer()) return errors::New("geen thread voor de tijdsgrens van de aanroep");
  if (bound.TimedOut()) {
    return errors::Wrap(fmt::format("geen antwoord binnen {:g} s", bound.limit().count() / 1000.0), ErrNoAnswer);
  }
  return errors::New(error != nullptr ? error->message : "onbekende fout");
}

// ErrNoStore with what was missing; the "%w" at the start is the only one
// replaced, so the detail is kept as it stands.
Err noStore(std::string_view detail) { return errors::Wrap(fmt::format("%w: {}", detail), ErrNoStore); }

AttributesPtr targetAttributes(const std::string& target) {
  AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  return attributes;
}

std::string targetOf(std::string_view name) { return std::string(kTargetPrefix) + std::string(name); }

// GLib falls back to launching a bus of its own (dbus-launch) when neither
// the address nor the standard socket exists; that is no secret store, so
// fail at once instead.
Err checkSessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return {};
  }
  return noStore("geen D-Bus-sessiebus (DBUS_SESSION_BUS_ADDRESS is niet gezet)");
}

// Whether the Secret Service's name is on the bus or can be started by it.
Err checkServiceOnBus(GDBusConnection* bus, const CallBound& bound) {
  auto busCall = [&](const char* method, GVariant* args, const char* reply_type) -> Result<GVariantPtr> {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(bound.limit().count()),
        bound.cancellable(), &raw);
    GErrorPtr error(raw);
    if (reply == nullptr) return noStore(fmt::format("sessiebus: {}", callError(bound, error.get()).Text()));
    return GVariantPtr(reply);
  };

  GVariantPtr owned = TRY(busCall("NameHasOwner", g_variant_new("(s)", kServiceName), "(b)"));
  gboolean has_owner = FALSE;
  g_variant_get(owned.get(), "(b)", &has_owner);
  if (has_owner) return {};

  GVariantPtr activatable = TRY(busCall("ListActivatableNames", nullptr, "(as)"));
  GVariantIter* names = nullptr;
  g_variant_get(activatable.get(), "(as)", &names);
  bool found = false;
  const char* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == kServiceName;
  g_variant_iter_free(names);
  if (found) return {};
  return noStore(fmt::format("geen Secret Service ({}) op de sessiebus", kServiceName));
}

class SecretServiceBackend final : public ItemBackend {
 public:
  SecretServiceBackend(SecretService* service, SecretServiceOptions options)
      : service_(service), options_(std::move(options)) {}
  ~SecretServiceBackend() override { g_object_unref(service_); }

  Result<Bytes> read(std::string_view name) override {
    std::lock_guard lock(libsecretMutex());
    std::string target = targetOf(name);
    ItemList items = TRY(find(target, SECRET_SEARCH_LOAD_SECRETS));
    if (!items) return ErrNotFound;
    SecretItem* item = SECRET_ITEM(items->data);
    if (secret_item_get_locked(item)) return errors::Wrap(kReadFailed, ErrLocked);
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return errors::Wrap(kReadFailed, errors::New("geen waarde ontvangen"));
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    return Bytes(bytes, bytes + length);
  }

  Err remove(std::string_view name) override {
    std::lock_guard lock(libsecretMutex());
    std::string target = targetOf(name);
    ItemList items = TRY(find(target, SECRET_SEARCH_ALL));
    for (GList* l = items.get(); l != nullptr; l = l->next) {
      SecretItem* item = SECRET_ITEM(l->data);
      if (secret_item_get_locked(item)) return errors::Wrap(kRemoveFailed, ErrLocked);
      CallBound bound(options_.call_timeout);
      GError* raw = nullptr;
      gboolean ok = secret_item_delete_sync(item, bound.cancellable(), &raw);
      GErrorPtr error(raw);
      if (ok) continue;
      // Gone between the search and the delete: that is what was wanted.
      if (error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                    g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))) {
        continue;
      }
      return errors::Wrap(kRemoveFailed, callError(bound, error.get()));
    }
    return {};
  }

  Err write(std::string_view name, ByteView bytes) override {
    std::lock_guard lock(libsecretMutex());
    std::string target = targetOf(name);
    AttributesPtr attributes = targetAttributes(target);
    std::string label = "Kavelo " + std::string(name);
    const char* data = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
    SecretValuePtr value(secret_value_new(data, static_cast<gssize>(bytes.size()), kContentType));
    const char* collection =
        options_.collection_path.empty() ? SECRET_COLLECTION_DEFAULT : options_.collection_path.c_str();
    CallBound bound(options_.call_timeout);
    GError* raw = nullptr;
    gboolean ok = secret_service_store_sync(service_, &kSchema, attributes.get(), collection, label.c_str(),
                                            value.get(), bound.cancellable(), &raw);
    GErrorPtr error(raw);
    if (!ok) return errors::Wrap(kWriteFailed, callError(bound, error.get()));
    return {};
  }

 private:
  // The items with this target, asking the service to unlock locked ones.
  // An empty answer is believed only when the collection that items go to is
  // unlocked (or absent): a locked one is unlocked and searched again, and
  // one that stays locked is an error. The searches themselves never prompt,
  // so they keep the short bound of a call; only the unlock waits for the
  // person at the prompt.
  Result<ItemList> find(const std::string& target, SecretSearchFlags extra) {
    AttributesPtr attributes = targetAttributes(target);
    for (int attempt = 0;; ++attempt) {
      CallBound bound(options_.call_timeout);
      GError* raw = nullptr;
      GList* found = secret_service_search_sync(service_, &kSchema, attributes.get(), extra, bound.cancellable(), &raw);
      ItemList items(found);
      GErrorPtr error(raw);
      if (error) return errors::Wrap(kReadFailed, callError(bound, error.get()));
      if (attempt > 0) return items;
      GList* locked = nullptr;
      for (GList* l = items.get(); l != nullptr; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = g_list_prepend(locked, l->data);
      if (locked != nullptr) {
        Err e = unlock(locked);
        g_list_free(locked);
        if (e) return e;
        continue;  // search again: the unlocked items with their secrets
      }
      if (items) return items;
      bool was_locked = TRY(unlockCollection());
      if (!was_locked) return items;
    }
  }

  // Asks the service to unlock these objects (items or collections); the
  // service may prompt for the password. ErrLocked when not all of them end
  // up unlocked (the person dismissed the prompt, say).
  Err unlock(GList* objects) {
    CallBound bound(options_.unlock_timeout);
    GError* raw = nullptr;
    gint unlocked = secret_service_unlock_sync(service_, objects, bound.cancellable(), nullptr, &raw);
    GErrorPtr error(raw);
    if (error) return errors::Wrap(kReadFailed, callError(bound, error.get()));
    if (unlocked < static_cast<gint>(g_list_length(objects))) return errors::Wrap(kReadFailed, ErrLocked);
    return {};
  }

  // False when the collection is absent or already unlocked, true when it was
  // locked and now is unlocked; ErrLocked when it stays locked.
  Result<bool> unlockCollection() {
    GObjectPtr<SecretCollection> collection;
    {
      CallBound bound(options_.call_timeout);
      GError* raw = nullptr;
      SecretCollection* c =
          options_.collection_path.empty()
              ? secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                 bound.cancellable(), &raw)
              : secret_collection_new_for_dbus_path_sync(service_, options_.collection_path.c_str(),
                                                         SECRET_COLLECTION_NONE, bound.cancellable(), &raw);
      collection.reset(c);
      GErrorPtr error(raw);
      if (error) return errors::Wrap(kReadFailed, callError(bound, error.get()));
    }
    if (!collection || !secret_collection_get_locked(collection.get())) return false;

    GList objects{};
    objects.data = collection.get();
    TRY(unlock(&objects));
    if (secret_collection_get_locked(collection.get())) return errors::Wrap(kReadFailed, ErrLocked);
    return true;
  }

  SecretService* service_;
  SecretServiceOptions options_;
};

}  // namespace

Result<std::shared_ptr<ItemBackend>> NewSecretServiceBackend(const SecretServiceOptions& options) {
  std::lock_guard lock(libsecretMutex());
  TRY(checkSessionBusConfigured());

  // One bound over reaching the bus, the name check and opening the service.
  CallBound bound(options.open_timeout);
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, bound.cancellable(), &raw));
  GErrorPtr bus_error(raw);
  if (!bus) return noStore(fmt::format("sessiebus niet bereikbaar: {}", callError(bound, bus_error.get()).Text()));
  TRY(checkServiceOnBus(bus.get(), bound));

  raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, bound.cancellable(), &raw);
  GErrorPtr open_error(raw);
  if (service == nullptr) {
    return noStore(fmt::format("Secret Service openen: {}", callError(bound, open_error.get()).Text()));
  }
  return std::shared_ptr<ItemBackend>(std::make_shared<SecretServiceBackend>(service, options));
}

Result<std::unique_ptr<Store>> NewOS() {
  std::shared_ptr<ItemBackend> items = TRY(NewSecretServiceBackend(SecretServiceOptions{}));
  return NewChunked(std::move(items));
}

}  // namespace kavelo::secret
