#include "platform/webview.h"

#include <dlfcn.h>

namespace kavelo::platform {

const Err ErrWebViewMissing = errors::New("de WebKitGTK-runtime ontbreekt");

Err CheckWebView(const std::string& library) {
  // RTLD_NOLOAD first: a program that already links the runtime need not
  // load it again. The library stays loaded (RTLD_NODELETE): the GObject type
  // system of WebKitGTK and GTK cannot be unloaded safely.
  void* h = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) h = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (h == nullptr) return ErrWebViewMissing;
  ::dlclose(h);
  return {};
}

std::string WebViewMissingMessage() {
  return "Kavelo heeft de WebKitGTK-runtime nodig, en die staat niet op deze computer.\n"
         "\n"
         "Installeer hem via:\n"
         "https://webkitgtk.org/\n"
         "\n"
         "Start Kavelo daarna opnieuw.";
}

}  // namespace kavelo::platform
