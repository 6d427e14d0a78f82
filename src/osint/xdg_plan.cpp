#include <string>

#include "osint/checkexe.h"
#include "osint/osint.h"

namespace kavelo::osint {

namespace {

// The executable as one double-quoted argument of a command line: inside the
// quotes '"', '`', '$' and '\\' take a backslash. Desktop entries, Nemo and
// Caja actions and Thunar's custom actions all read their command this way.
std::string quotedProgram(std::string_view exe) {
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The same as a string value of a key file (desktop entries, Nemo actions),
// in which every backslash is written twice.
std::string keyFileValue(std::string_view text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string xmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// The desktop entry that earlier versions wrote under another name; it would
// show the program twice in the application grid.
constexpr std::string_view kOldAppEntry = "cloud.morvani.kavelo.desktop.desktop";

}  // namespace

std::string ThunarAction(const std::string& exe) {
  return "<action>\n"
         "\t<icon>" + std::string(kIconName) + "</icon>\n"
         "\t<name>" + std::string(kShareLabel) + "</name>\n"
         "\t<submenu></submenu>\n"
         "\t<unique-id>" + std::string(kThunarActionId) + "</unique-id>\n"
         "\t<command>" + xmlText(quotedProgram(exe)) + " %F</command>\n"
         "\t<description>Bestanden versleuteld delen</description>\n"
         "\t<range>*</range>\n"
         "\t<patterns>*</patterns>\n"
         "\t<audio-files/>\n"
         "\t<image-files/>\n"
         "\t<other-files/>\n"
         "\t<text-files/>\n"
         "\t<video-files/>\n"
         "</action>\n";
}

Result<XdgPlan> BuildXdgPlan(const std::string& exe, bool share_entry, const XdgDirs& dirs) {
  if (Err e = checkPosixExe(exe)) return e;
  if (!absolute(dirs.data_home) || !absolute(dirs.config_home))
    return errors::New("osint: geen gebruikersmap");
  std::string command = quotedProgram(exe);
  std::string program = keyFileValue(command);
  std::string icon = std::string(kIconName);
  std::string label = std::string(kShareLabel);
  std::string apps = dirs.data_home + "/applications/";

  XdgPlan plan;
  plan.removes.push_back(apps + std::string(kOldAppEntry));
  // The same name as the installed package's entry: the user's copy stands
  // in for it, so the program is listed once, and its Exec names the program
  // that really runs (an installed one, or a build-tree run).
  plan.writes.push_back({apps + std::string(kAppEntry),
                         "[Desktop Entry]\n"
                         "Type=Application\n"
                         "Version=1.4\n"
                         "Name=Kavelo\n"
                         "Comment=Bestanden versleuteld delen met één ontvanger\n"
                         "Exec=" + program + " %U\n"
                         "Icon=" + icon + "\n"
                         "Terminal=false\n"
                         "StartupNotify=true\n"
                         "StartupWMClass=" + std::string(kWindowClass) + "\n"
                         "Categories=Network;FileTransfer;\n"
                         "MimeType=" + std::string(kSchemeType) + ";\n",
                         0644});

  // The share entries, one where each file manager looks. None of them is
  // tied to a file type, so Kavelo never becomes the opener of any file.
  std::vector<XdgFile> share = {
      // Started by the GNOME Files extension (which offers its item only
      // while this entry exists); hidden from menus.
      {apps + std::string(kShareEntry),
       "[Desktop Entry]\n"
       "Type=Application\n"
       "Version=1.4\n"
       "Name=" + label + "\n"
       "Exec=" + program + " %F\n"
       "Icon=" + icon + "\n"
       "Terminal=false\n"
       "StartupNotify=true\n"
       "NoDisplay=true\n",
       0644},
      // Dolphin runs service menus only when they are executable.
      {dirs.data_home + "/kio/servicemenus/" + std::string(kShareEntry),
       "[Desktop Entry]\n"
       "Type=Service\n"
       "MimeType=all/allfiles;\n"
       "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
       "X-KDE-Priority=TopLevel\n"
       "Actions=share;\n"
       "\n"
       "[Desktop Action share]\n"
       "Name=" + label + "\n"
       "Icon=" + icon + "\n"
       "Exec=" + program + " %F\n",
       0755},
      // Nemo: any selection of one or more files, no folders.
      {dirs.data_home + "/nemo/actions/" + std::string(kNemoAction),
       "[Nemo Action]\n"
       "Name=" + label + "\n"
       "Comment=Bestanden versleuteld delen\n"
       "Exec=" + program + " %F\n"
       "Icon-Name=" + icon + "\n"
       "Selection=notnone\n"
       "Extensions=nodirs;\n"
       "Quote=double\n",
       0644},
      // Caja reads actions in the file-manager actions format.
      {dirs.data_home + "/file-manager/actions/" + std::string(kShareEntry),
       "[Desktop Entry]\n"
       "Type=Action\n"
       "Name=" + label + "\n"
       "Tooltip=Bestanden versleuteld delen\n"
       "Icon=" + icon + "\n"
       "Profiles=files;\n"
       "\n"
       "[X-Action-Profile files]\n"
       "Name=Bestanden\n"
       "MimeTypes=all/allfiles;\n"
       "SelectionCount=>0\n"
       "Exec=" + program + " %F\n",
       0644},
  };
  for (XdgFile& f : share) {
    if (share_entry) {
      plan.writes.push_back(std::move(f));
    } else {
      plan.removes.push_back(f.path);
    }
  }
  plan.mimeapps_path = dirs.config_home + "/mimeapps.list";
  plan.thunar_path = dirs.config_home + "/Thunar/uca.xml";
  if (share_entry) plan.thunar_action = ThunarAction(exe);
  return plan;
}

}  // namespace kavelo::osint
