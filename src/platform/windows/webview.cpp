// Whether the WebView2 runtime is installed: its installer writes the
// runtime's version as the value "pv" of its EdgeUpdate client key, machine
// wide (under WOW6432Node on 64-bit Windows, or not) or for the user alone,
// tried in that order. A missing, empty or "0.0.0.0" version means no
// runtime. Values are only read.
#include "platform/webview.h"

#include <vector>

#include "platform/windows/wide.h"

namespace kavelo::platform {

const Err ErrWebViewMissing = errors::New("de WebView2-runtime van Microsoft ontbreekt");

namespace {

bool HasVersion(HKEY root, const std::wstring& key) {
  wchar_t buf[128];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return false;
  std::wstring_view v(buf);
  return !v.empty() && v != L"0.0.0.0";
}

}  // namespace

Err CheckWebView(const std::string& client_id) {
  std::wstring id;
  if (!win::Widen(client_id, id)) return ErrWebViewMissing;
  const std::wstring machine = L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + id;
  const std::wstring machine64 = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + id;
  const std::wstring user = L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + id;
  if (HasVersion(HKEY_LOCAL_MACHINE, machine) || HasVersion(HKEY_LOCAL_MACHINE, machine64) ||
      HasVersion(HKEY_CURRENT_USER, user))
    return {};
  return ErrWebViewMissing;
}

std::string WebViewMissingMessage() {
  return "Kavelo heeft de WebView2-runtime van Microsoft nodig, en die staat niet op deze computer.\n"
         "\n"
         "Installeer hem via:\n"
         "https://go.microsoft.com/fwlink/p/?LinkId=2124703\n"
         "\n"
         "Start Kavelo daarna opnieuw.";
}

}  // namespace kavelo::platform
