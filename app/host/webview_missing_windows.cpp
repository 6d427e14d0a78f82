// The Windows form of telling that the web runtime (WebView2) is missing:
// the same lines on standard error and in a warning message box without an
// owner window, titled "Kavelo".
#include <windows.h>

#include <iostream>
#include <string>

#include "host/webview_missing.h"
#include "platform/windows/wide.h"

namespace kavelo::host {

void TellWebViewMissing(const std::string& message) {
  std::cerr << message << std::endl;
  std::wstring text;
  if (!platform::win::Widen(message, text)) return;
  MessageBoxW(nullptr, text.c_str(), L"Kavelo", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace kavelo::host
