// URL parsing by WinHTTP, the parser that sends the program's requests on
// Windows.
#include <windows.h>
#include <winhttp.h>

#include <cctype>

#include "api/url.h"

namespace kavelo::api::detail {
namespace {

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* w, DWORD len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<URLParts> ParseAbsoluteURL(const std::string& text) {
  std::wstring w = Wide(text);
  if (w.empty()) return std::nullopt;
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUserNameLength = c.dwPasswordLength = c.dwUrlPathLength =
      c.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &c)) return std::nullopt;
  URLParts out;
  out.scheme = Narrow(c.lpszScheme, c.dwSchemeLength);
  for (auto& ch : out.scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  out.host = Narrow(c.lpszHostName, c.dwHostNameLength);
  out.has_user = c.dwUserNameLength > 0 || c.dwPasswordLength > 0 || text.find('@') < text.find('/', text.find("://") + 3);
  // "#" may stand nowhere in a URL but at the start of its fragment; Wine's
  // WinHttpCrackUrl leaves the fragment out of the extra information.
  out.has_fragment = text.find('#') != std::string::npos;
  return out;
}

}  // namespace kavelo::api::detail
