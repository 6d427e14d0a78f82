// The item backend over the Windows Credential Manager: one generic
// credential per item name N, with the target name "cloud.morvani.kavelo/"
// + N, the user name "Kavelo", kept on this computer (not roamed), holding
// the item's bytes as its blob.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "secret/chunked.h"

namespace kavelo::secret {

inline constexpr std::string_view kCredentialPrefix = "cloud.morvani.kavelo/";

std::shared_ptr<ItemBackend> NewCredentialManagerBackend();

// The item names (without the prefix) of the credentials whose names begin
// with prefix + name_prefix (for tests, which check that they leave none).
Result<std::vector<std::string>> ListCredentialItems(std::string_view name_prefix);

}  // namespace kavelo::secret
