/*
 * Stores each item as one generic Windows credential and turns Win32 failures into Err values. The
 * chunked store made by NewOS calls in through ItemBackend; item names become credential targets
 * through Target, and the listing turns targets back into names through Narrow. The backend object
 * holds no state, so everything lives in the user's credential set.
 */
#include "secret/credential_manager.h"

#include <windows.h>
#include <wincred.h>

#include <fmt/format.h>

namespace kavelo::secret {

namespace {

// Converts with the system so that the secret store needs nothing of the
// platform layer. Item names are ASCII by the naming rules; a name that
// fails to convert simply does not match any credential.
std::wstring Target(std::string_view name) {
  std::string full = std::string(kCredentialPrefix) + std::string(name);
  // The first call only measures. With an explicit length no terminator is counted, so n is
  // exactly the string's size.
  int n = MultiByteToWideChar(CP_UTF8, 0, full.data(), static_cast<int>(full.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, full.data(), static_cast<int>(full.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* w) {
  // Length -1 makes the count include the terminator: "abc" gives n = 4 and a string of 3, an
  // empty string gives 1 and a failure 0.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

Err Win32Error(DWORD code) { return errors::New(fmt::format("Windows-fout {}", code)); }

class CredentialManagerItems final : public ItemBackend {
 public:
  Result<Bytes> read(std::string_view name) override {
    std::wstring target = Target(name);
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      // Fetched at once, because a later system call could overwrite the thread's last error.
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return ErrNotFound;
      return errors::Wrap("Credential Manager lezen: %w", Win32Error(code));
    }
    Bytes out(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize);
    // The blob is key material: cleared before the system frees it.
    if (cred->CredentialBlobSize > 0) SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return out;
  }

  Err remove(std::string_view name) override {
    std::wstring target = Target(name);
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return {};
      return errors::Wrap("Credential Manager lezen: %w", Win32Error(code));
    }
    // The read hands out a copy of the secret although only its existence matters here, so it is
    // cleared as in read.
    if (cred->CredentialBlobSize > 0) SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD code = GetLastError();
      // Gone since the read above: that is the wanted end state, so it counts as success.
      if (code == ERROR_NOT_FOUND) return {};
      return errors::Wrap("Credential Manager verwijderen: %w", Win32Error(code));
    }
    return {};
  }

  Err write(std::string_view name, ByteView bytes) override {
    std::wstring target = Target(name);
    wchar_t user[] = L"Kavelo";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    // The struct's pointers are not const, but CredWriteW only reads the blob. An empty item gets
    // a null blob of size 0 and still exists, so read returns empty bytes and not ErrNotFound.
    cred.CredentialBlob = bytes.empty() ? nullptr : const_cast<LPBYTE>(bytes.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.UserName = user;
    if (!CredWriteW(&cred, 0)) return errors::Wrap("Credential Manager schrijven: %w", Win32Error(GetLastError()));
    return {};
  }
};

}  // namespace

std::shared_ptr<ItemBackend> NewCredentialManagerBackend() { return std::make_shared<CredentialManagerItems>(); }

Result<std::vector<std::string>> ListCredentialItems(std::string_view name_prefix) {
  std::wstring filter = Target(name_prefix) + L"*";
  DWORD count = 0;
  PCREDENTIALW* creds = nullptr;
  std::vector<std::string> out;
  if (!CredEnumerateW(filter.c_str(), 0, &count, &creds)) {
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return out;
    return errors::Wrap("Credential Manager lezen: %w", Win32Error(code));
  }
  // The filter matches only targets that begin with the prefix, so substr stays in range:
  // "cloud.morvani.kavelo/os" gives "os".
  for (DWORD i = 0; i < count; ++i) out.push_back(Narrow(creds[i]->TargetName).substr(kCredentialPrefix.size()));
  CredFree(creds);
  return out;
}

// The Credential Manager is always there on Windows: NewOS does not fail.
Result<std::unique_ptr<Store>> NewOS() { return NewChunked(NewCredentialManagerBackend()); }

}  // namespace kavelo::secret
