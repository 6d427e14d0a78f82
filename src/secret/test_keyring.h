// Test support: the real Secret Service, with a collection of the tests' own.
//
// The tests run inside scripts/with-desktop.sh, a private session bus with a
// throwaway gnome-keyring that other test binaries use at the same time. So
// the tests never touch the default collection's lock: they create a
// collection with a known password (gnome-keyring's test interface), write
// only there, and can lock and unlock it without a prompt. Outside such a
// session (a developer's own desktop) the keyring tests skip, so that they
// never lock or fill the user's real keyring.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "secret/chunked.h"

namespace kavelo::secret {

struct TestKeyring {
  std::shared_ptr<ItemBackend> items;  // writes into the tests' collection
  std::string collection_path;
  std::string skip_reason;  // set: no private keyring here, skip
  std::string failure;      // set: inside the session, yet no keyring: fail
};

// Made once per process; the collection is deleted when the tests end.
const TestKeyring& Keyring();

// GTEST_SKIP / FAIL unless the keyring is usable (for SetUp).
#define KAVELO_REQUIRE_KEYRING()                                                  \
  do {                                                                            \
    const auto& keyring_ = ::kavelo::secret::Keyring();                           \
    if (!keyring_.failure.empty()) FAIL() << keyring_.failure;                    \
    if (!keyring_.skip_reason.empty()) GTEST_SKIP() << keyring_.skip_reason;      \
  } while (0)

// Lock and unlock the tests' collection (no prompt: the password is known).
Err LockTestCollection();
Err UnlockTestCollection();
// Object paths of the items in the tests' collection.
Result<std::vector<std::string>> TestCollectionItems();

// A secret name unique to this process, so that runs never meet.
std::string TestName(std::string_view suffix);

}  // namespace kavelo::secret
