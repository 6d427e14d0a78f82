// Test support on Windows: the real Credential Manager stands where the
// Linux tests use a keyring collection of their own. The tests run under
// Wine in a prefix made for the run, so its credentials are the tests'
// alone; each process still names its items under a random prefix so that
// parallel runs never meet.
#include <cstdlib>

#include "secret/credential_manager.h"
#include "secret/test_keyring.h"

namespace kavelo::secret {

namespace {

std::string randomHex(size_t bytes) {
  Bytes b(bytes);
  if (RandomBytes(b)) std::abort();
  return Hex(b);
}

const std::string& testPrefix() {
  static const std::string prefix = "kavelo-secret-test/" + randomHex(8) + "/";
  return prefix;
}

}  // namespace

const TestKeyring& Keyring() {
  static const TestKeyring keyring{NewCredentialManagerBackend(), "", "", ""};
  return keyring;
}

Err LockTestCollection() { return errors::New("Credential Manager heeft geen slot"); }
Err UnlockTestCollection() { return {}; }

Result<std::vector<std::string>> TestCollectionItems() { return ListCredentialItems(testPrefix()); }

std::string TestName(std::string_view suffix) { return testPrefix() + std::string(suffix); }

}  // namespace kavelo::secret
