#include "osint/checkexe.h"

#include "osint/osint.h"

namespace kavelo::osint {

const Err ErrBadExe = errors::New("osint: ongeldig pad van het programma");

namespace {

bool breaksCommand(char c) { return c == '"' || c == '%' || c == '\r' || c == '\n' || c == '\0'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

Err checkExe(std::string_view exe) {
  if (exe.empty()) return ErrBadExe;
  for (char c : exe)
    if (breaksCommand(c)) return ErrBadExe;
  bool drive = exe.size() >= 3 && isLetter(exe[0]) && exe[1] == ':' && (exe[2] == '\\' || exe[2] == '/');
  bool share = exe.size() > 2 && exe[0] == '\\' && exe[1] == '\\';
  return drive || share ? Err() : ErrBadExe;
}

Err checkPosixExe(std::string_view exe) {
  if (exe.empty() || exe[0] != '/') return ErrBadExe;
  for (char c : exe)
    if (breaksCommand(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return ErrBadExe;
  return Err();
}

}  // namespace kavelo::osint
