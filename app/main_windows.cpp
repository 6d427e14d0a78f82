// The program on Windows (kavelo-desktop.exe), for now without its window:
// prints the version, runs the self-test, and for a window start checks
// that the WebView2 runtime is installed. The WebView2 host is not built
// yet (app/README.md says how it maps onto the shell), so a window start
// with the runtime present ends with a line that says so.
//
// The program is linked for the GUI subsystem, so that a start from
// Explorer opens no console window; --version and --selftest therefore
// attach to the console of the program that started them before printing.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "dist/page.h"
#include "host/webview_missing.h"
#include "platform/webview.h"
#include "secret/secret.h"
#include "selftest/selftest.h"

#ifndef KAVELO_VERSION
#error "KAVELO_VERSION is set by the build"
#endif

namespace {

using namespace kavelo;

constexpr const char* kVersion = KAVELO_VERSION;

// Whether a standard handle already leads to a file or a pipe (the output
// of "kavelo-desktop.exe --selftest > out.txt", or a test reading it): such
// a stream is left where it goes.
bool Redirected(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD type = GetFileType(h);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// Points standard output and error that lead nowhere at the console of the
// parent process (a command prompt), when it has one. A failure is silent:
// the output is then lost, as it is for any windowed program.
void AttachParentConsole() {
  const bool out = Redirected(STD_OUTPUT_HANDLE), err = Redirected(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* ignored = nullptr;
  if (!out && freopen_s(&ignored, "CONOUT$", "w", stdout) == 0) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::cout.clear();
  }
  if (!err && freopen_s(&ignored, "CONOUT$", "w", stderr) == 0) std::cerr.clear();
}

int runSelftest() {
  auto checks = selftest::Run(
      Context::Background(), kVersion, [] { return frontend::ProgramPage(); }, [] { return secret::NewOS(); },
      [] { return platform::CheckWebView(); });
  bool ok = selftest::Report(std::cout, kVersion, checks);
  std::cout.flush();
  return ok ? 0 : 1;
}

Err startWindow() {
  if (Err e = platform::CheckWebView()) {
    host::TellWebViewMissing(platform::WebViewMissingMessage());
    return e;
  }
  return errors::New("deze Windows-versie van Kavelo heeft nog geen venster; alleen --version en --selftest werken");
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end in a bare line feed, as the Linux program writes them, also
  // in a file or pipe (a console shows both alike).
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    AttachParentConsole();
    std::cout << "Kavelo " << kVersion << std::endl;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--selftest") {
    AttachParentConsole();
    // Once the report is out, the process ends without running the static
    // destructors: an HTTP transfer that the engine's close abandoned may
    // still be running on a thread of its own, and must not meet objects
    // being torn down.
    int code = runSelftest();
    std::cout.flush();
    std::cerr.flush();
    ExitProcess(static_cast<UINT>(code));
  }
  Err e = startWindow();
  std::cerr << "Kavelo: " << e.Text() << std::endl;
  return 1;
}
