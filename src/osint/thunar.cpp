#include <string>

#include "osint/osint.h"

namespace kavelo::osint {

namespace {

constexpr std::string_view kEmptyActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<actions>\n"
    "</actions>\n";

// Thunar writes one <action> element per custom action, never nested; ours
// is the one whose unique-id is kThunarActionId.
std::string withoutOurs(std::string_view xml) {
  const std::string id = "<unique-id>" + std::string(kThunarActionId) + "</unique-id>";
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = xml.find("<action>", pos);
    if (open == std::string_view::npos) break;
    size_t close = xml.find("</action>", open);
    if (close == std::string_view::npos) break;
    size_t end = close + std::string_view("</action>").size();
    std::string_view element = xml.substr(open, end - open);
    if (element.find(id) == std::string_view::npos) {
      out.append(xml.substr(pos, end - pos));
    } else {
      // Our element and the line feed after it go; the indentation before
      // it stays for whatever follows.
      out.append(xml.substr(pos, open - pos));
      if (end < xml.size() && xml[end] == '\n') end++;
    }
    pos = end;
  }
  out.append(xml.substr(pos));
  return out;
}

}  // namespace

Result<std::string> SetThunarAction(std::string_view uca_xml, std::string_view action) {
  if (uca_xml.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    if (action.empty()) return std::string(uca_xml);
    uca_xml = kEmptyActions;
  }
  std::string xml = withoutOurs(uca_xml);
  size_t end = xml.rfind("</actions>");
  if (end == std::string::npos || xml.find("<actions") == std::string::npos)
    return errors::New("osint: Thunars lijst met eigen acties is onleesbaar");
  xml.insert(end, action);
  return xml;
}

}  // namespace kavelo::osint
