// The program as the desktop starts it on Linux (kavelo-desktop): prints the
// version, runs the self-test, and for a window start checks that the
// WebKitGTK runtime can be loaded and then turns into the window program
// (kavelo-desktop-window, main.cpp), which links WebKitGTK.
//
// This program itself links everything but WebKitGTK. Were the runtime
// linked here, the dynamic loader would stop a computer without it before
// main, with an English message of its own; now such a computer gets the
// Dutch message, the dialog and the self-test's "systeem" failure. The
// window program is exec'd rather than loaded as a module: a module would
// carry second copies of the static libraries' globals.
#include <iostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "dist/page.h"
#include "host/webview_missing.h"
#include "platform/process.h"
#include "platform/webview.h"
#include "secret/secret.h"
#include "selftest/selftest.h"

#ifndef KAVELO_VERSION
#error "KAVELO_VERSION is set by the build"
#endif
#ifndef KAVELO_WINDOW_PROGRAM
#error "KAVELO_WINDOW_PROGRAM (the window program, relative to this program's folder) is set by the build"
#endif

namespace {

using namespace kavelo;

constexpr const char* kVersion = KAVELO_VERSION;

// The runtime library that the window program links. A test build of this
// program names a library that does not exist, so that the missing runtime
// is met through this very check.
#ifdef KAVELO_TEST_WEBKIT_LIBRARY
constexpr const char* kWebKitLibrary = KAVELO_TEST_WEBKIT_LIBRARY;
#else
constexpr const char* kWebKitLibrary = platform::kWebKitLibrary;
#endif

int runSelftest() {
  auto checks = selftest::Run(
      Context::Background(), kVersion, [] { return frontend::ProgramPage(); }, [] { return secret::NewOS(); },
      [] { return platform::CheckWebView(kWebKitLibrary); });
  bool ok = selftest::Report(std::cout, kVersion, checks);
  std::cout.flush();
  return ok ? 0 : 1;
}

// Becomes the window program with this start's whole argument list, the
// program name included: the window program, and whoever looks at the
// process, see the start as it was made, in the same process (the same id,
// environment and working directory). Returns only on failure.
Err startWindow(int argc, char** argv) {
  // Loading the runtime to see that it loads costs a tenth of a second,
  // which the window program then spends again: where its file lies beside
  // the libraries this program was loaded from (GTK's, on every
  // distribution), that look is enough, and only otherwise is it loaded.
  if (!platform::WebViewFileFound(kWebKitLibrary)) {
    if (Err e = platform::CheckWebView(kWebKitLibrary)) {
      host::TellWebViewMissing(platform::WebViewMissingMessage());
      return e;
    }
  }
  std::string window = platform::BesideExecutable(KAVELO_WINDOW_PROGRAM);
  if (window.empty()) return errors::New("het pad van het programma is onbekend");
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.push_back("kavelo-desktop");
  return errors::Wrap("het venster kon niet worden gestart: %w", platform::ExecProgram(window, args));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "Kavelo " << kVersion << std::endl;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--selftest") return runSelftest();
  Err e = startWindow(argc, argv);
  std::cerr << "Kavelo: " << e.Text() << std::endl;
  return 1;
}
