// The item backend over the desktop's Secret Service (libsecret): one item
// per item name N, with the attribute target = "cloud.morvani.kavelo/" + N
// and the label "Kavelo " + N, holding the item's bytes as a binary secret.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "secret/chunked.h"

namespace kavelo::secret {

struct SecretServiceOptions {
  // D-Bus object path of the collection that new items go to; empty means
  // the service's "default" alias (the login keyring).
  std::string collection_path;
  // Bound on reaching the bus and opening the service.
  std::chrono::milliseconds open_timeout{5000};
  // Bound on each later call: a service that never answers would otherwise
  // keep a caller waiting for D-Bus's own time-out.
  std::chrono::milliseconds call_timeout{10000};
  // Bound on asking the service to unlock a locked keyring. The service may
  // show its password prompt and waits for the person at the screen, who
  // needs minutes, not seconds; cutting the call short dismisses the prompt
  // while they type.
  std::chrono::milliseconds unlock_timeout{std::chrono::minutes(5)};
};

// The service's item is locked and stayed locked after asking to unlock it.
extern const Err ErrLocked;  // "de sleutelbos is vergrendeld"
// The service did not answer within the bound.
extern const Err ErrNoAnswer;  // "geen antwoord van de Secret Service"

// Connects to the session bus and opens the Secret Service. Fails, wrapping
// ErrNoStore, when there is no session bus, no org.freedesktop.secrets on it,
// or no answer within open_timeout.
Result<std::shared_ptr<ItemBackend>> NewSecretServiceBackend(const SecretServiceOptions& options);

}  // namespace kavelo::secret
