// osint_apply EXE on|off DATA_HOME CONFIG_HOME: applies the desktop
// registration for EXE with the share entry on or off. For tests only.
#include <iostream>
#include <string>

#include "osint/osint.h"

int main(int argc, char** argv) {
  using namespace kavelo;
  if (argc != 5) {
    std::cerr << "usage: osint_apply EXE on|off DATA_HOME CONFIG_HOME\n";
    return 2;
  }
  auto plan = osint::BuildXdgPlan(argv[1], std::string(argv[2]) == "on", osint::XdgDirs{argv[3], argv[4]});
  if (!plan) {
    std::cerr << plan.error().Text() << "\n";
    return 1;
  }
  if (Err e = osint::Apply(*plan)) {
    std::cerr << e.Text() << "\n";
    return 1;
  }
  return 0;
}
