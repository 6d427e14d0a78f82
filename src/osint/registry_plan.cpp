#include "osint/checkexe.h"
#include "osint/osint.h"

namespace kavelo::osint {

namespace {

constexpr const char* kScheme = "Software\\Classes\\vidiror";
constexpr const char* kShare = "Software\\Classes\\*\\shell\\Kavelo.Share";

}  // namespace

Result<RegPlan> BuildPlan(const std::string& exe, bool explorer_entry) {
  if (Err e = checkExe(exe)) return e;
  // The first icon in the program file; the program with the one argument
  // that Windows fills in.
  std::string icon = "\"" + exe + "\",0";
  std::string command = "\"" + exe + "\" \"%1\"";
  std::string scheme = kScheme;
  std::string share = kShare;

  RegPlan plan;
  plan.values = {
      {scheme, "", "URL:Kavelo"},
      {scheme, "URL Protocol", ""},
      {scheme + "\\DefaultIcon", "", icon},
      {scheme + "\\shell\\open\\command", "", command},
  };
  if (explorer_entry) {
    plan.values.push_back({share, "", std::string(kShareLabel)});
    plan.values.push_back({share, "Icon", icon});
    // "Player" keeps the entry available however many files are selected.
    plan.values.push_back({share, "MultiSelectModel", "Player"});
    plan.values.push_back({share + "\\command", "", command});
  } else {
    plan.deletes.push_back(share);
  }
  return plan;
}

}  // namespace kavelo::osint
