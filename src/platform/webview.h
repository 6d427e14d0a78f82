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

// Whether the runtime library's file lies where the dynamic loader will find
// it for a program started next: on LD_LIBRARY_PATH or in a folder this
// process already loads its own libraries from. A look at a few folders; a
// false answer is no verdict (CheckWebView gives that).
bool WebViewFileFound(const std::string& library = kWebKitLibrary);

// The lines shown to the user when the runtime is missing.
std::string WebViewMissingMessage();

}  // namespace kavelo::platform
