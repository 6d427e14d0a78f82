#include <string>

#include "osint/checkexe.h"
#include "osint/osint.h"

namespace kavelo::osint {

namespace {

// The executable as one quoted argument of an Exec line: inside the quotes
// '"', '`', '$' and '\' take a backslash. The Exec value is itself a string
// value, in which every backslash is written twice.
std::string execProgram(std::string_view exe) {
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

}  // namespace

Result<XdgPlan> BuildXdgPlan(const std::string& exe, bool share_entry, const XdgDirs& dirs) {
  if (Err e = checkPosixExe(exe)) return e;
  if (!absolute(dirs.data_home) || !absolute(dirs.config_home))
    return errors::New("osint: geen gebruikersmap");
  std::string program = execProgram(exe);
  std::string apps = dirs.data_home + "/applications/";
  std::string service_menus = dirs.data_home + "/kio/servicemenus/";

  XdgPlan plan;
  plan.writes.push_back({apps + std::string(kAppEntry),
                         "[Desktop Entry]\n"
                         "Type=Application\n"
                         "Version=1.5\n"
                         "Name=Kavelo\n"
                         "Comment=Veilig bestanden delen\n"
                         "Exec=" + program + " %u\n"
                         "Terminal=false\n"
                         "StartupNotify=true\n"
                         "Categories=Network;FileTransfer;\n"
                         "MimeType=" + std::string(kSchemeType) + ";\n",
                         0644});
  std::string share_app = apps + std::string(kShareEntry);
  std::string share_menu = service_menus + std::string(kShareEntry);
  if (share_entry) {
    // Every file type derives from application/octet-stream, so the entry
    // is offered for any file; all selected files go to one start.
    plan.writes.push_back({share_app,
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Version=1.5\n"
                           "Name=" + std::string(kShareLabel) + "\n"
                           "Exec=" + program + " %F\n"
                           "Terminal=false\n"
                           "NoDisplay=true\n"
                           "MimeType=application/octet-stream;\n",
                           0644});
    // Dolphin runs service menus only when they are executable.
    plan.writes.push_back({share_menu,
                           "[Desktop Entry]\n"
                           "Type=Service\n"
                           "MimeType=all/allfiles;\n"
                           "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                           "X-KDE-Priority=TopLevel\n"
                           "Actions=share;\n"
                           "\n"
                           "[Desktop Action share]\n"
                           "Name=" + std::string(kShareLabel) + "\n"
                           "Exec=" + program + " %F\n",
                           0755});
  } else {
    plan.removes = {share_app, share_menu};
  }
  plan.mimeapps_path = dirs.config_home + "/mimeapps.list";
  return plan;
}

}  // namespace kavelo::osint
