// The secret store: small secrets (the sign-in refresh token, development box
// keys) kept by name in the operating system's protected store, so that they
// survive restarts and only the user can read them.
#pragma once

#include <memory>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace kavelo::secret {

// Fixed errors, compared by identity (errors::Is) also through wrapping.
extern const Err ErrNotFound;     // "secret: niet gevonden"
extern const Err ErrInvalidName;  // "secret: ongeldige naam"
extern const Err ErrTooLarge;     // "secret: waarde is te groot"
// For callers that have no store at all; NewOS wraps it when the system's
// store cannot be reached. The stores' own operations never return it.
extern const Err ErrNoStore;  // "secret: geen sleutelopslag op dit systeem"

// A store of byte values by name. Names: 1 to 200 bytes of a-z 0-9 - . / : _,
// no empty, "." or ".." part between slashes. Values: 0 to 16,384 bytes.
// The context is accepted for the callers' sake and not used.
class Store {
 public:
  virtual ~Store() = default;
  // Removing a missing name succeeds.
  virtual Err Delete(const Context& ctx, std::string_view name) = 0;
  // ErrNotFound when there is no (intact) value under the name.
  virtual Result<Bytes> Get(const Context& ctx, std::string_view name) = 0;
  // Creates or replaces the value.
  virtual Err Set(const Context& ctx, std::string_view name, ByteView value) = 0;
};

// A store in this process's memory only (the self-test's store).
std::unique_ptr<Store> NewMemory();

// The system's store: the desktop's Secret Service (gnome-keyring, KWallet,
// ...) on the session bus. Fails within a few seconds, wrapping ErrNoStore,
// when there is no session bus or no Secret Service on it.
Result<std::unique_ptr<Store>> NewOS();

}  // namespace kavelo::secret
