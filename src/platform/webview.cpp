#include "platform/webview.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <set>
#include <sstream>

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

namespace {

int addFolder(struct dl_phdr_info* info, size_t, void* data) {
  std::string path = info->dlpi_name ? info->dlpi_name : "";
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) static_cast<std::set<std::string>*>(data)->insert(path.substr(0, slash));
  return 0;
}

}  // namespace

bool WebViewFileFound(const std::string& library) {
  if (library.empty() || library.find('/') != std::string::npos) return false;
  std::set<std::string> folders;
  if (const char* env = ::getenv("LD_LIBRARY_PATH")) {
    std::stringstream in(env);
    for (std::string dir; std::getline(in, dir, ':');)
      if (!dir.empty()) folders.insert(dir);
  }
  ::dl_iterate_phdr(addFolder, &folders);
  for (const std::string& dir : folders)
    if (::access((dir + "/" + library).c_str(), R_OK) == 0) return true;
  return false;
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
