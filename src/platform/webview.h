// Whether the platform has what the window needs: the WebKitGTK runtime.
#pragma once

#include <string>

#include "base/error.h"

namespace kavelo::platform {

#ifdef _WIN32
// The EdgeUpdate client id under which the WebView2 runtime's installer
// records its version.
inline constexpr const char* kWebKitLibrary = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
#else
// The shared library of the WebKitGTK runtime the window is built on.
inline constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";
#endif

// The failure of CheckWebView.
extern const Err ErrWebViewMissing;  // "de WebKitGTK-runtime ontbreekt"

// Checks that the runtime library can be loaded; ErrWebViewMissing when it
// cannot. Shows nothing.
Err CheckWebView(const std::string& library = kWebKitLibrary);

// The lines shown to the user when the runtime is missing.
std::string WebViewMissingMessage();

}  // namespace kavelo::platform
