// Windows tells how a process ended only by its exit code: KillThisProcess
// ends with kKilledCode, which no program of this build returns from main.
#include "platform/child.h"

#include <windows.h>

#include <cstdlib>

#include "platform/sys_error.h"
#include "platform/windows/wide.h"

namespace kavelo::platform {

namespace {

constexpr UINT kKilledCode = 0x4B494C4C;  // "KILL"

// One argument as CommandLineToArgvW and the C runtime read it back:
// quoted, with backslashes doubled only where they come before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line.push_back(L'"');
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') line.append(slashes * 2 + 1, L'\\');
    else line.append(slashes, L'\\');
    slashes = 0;
    line.push_back(c);
  }
  line.append(slashes * 2, L'\\');
  line.push_back(L'"');
}

}  // namespace

Result<ChildEnd> RunChild(const std::string& path, const std::vector<std::string>& args) {
  std::wstring program;
  if (!win::Widen(path, program)) return ErrInvalidPath;
  std::wstring line;
  AppendQuoted(line, program);
  for (const auto& a : args) {
    std::wstring w;
    if (!win::Widen(a, w)) return errors::New("platform: een argument is geen UTF-8");
    line.push_back(L' ');
    AppendQuoted(line, w);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return win::LastError("CreateProcessW", path);
  CloseHandle(pi.hThread);
  DWORD code = 0;
  bool waited = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
  Err err = waited ? Err{} : win::LastError("WaitForSingleObject", path);
  CloseHandle(pi.hProcess);
  if (err) return err;
  ChildEnd end;
  end.killed = code == kKilledCode;
  end.code = static_cast<int>(code);
  return end;
}

void KillThisProcess() {
  TerminateProcess(GetCurrentProcess(), kKilledCode);
  std::abort();  // not reached: TerminateProcess on this process does not return
}

}  // namespace kavelo::platform
