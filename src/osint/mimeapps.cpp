#include <string>
#include <vector>

#include "osint/osint.h"

namespace kavelo::osint {

namespace {

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool isGroup(std::string_view line) {
  line = trimmed(line);
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// Whether line sets the key mime ("x-scheme-handler/vidiror = a.desktop;").
bool setsKey(std::string_view line, std::string_view mime) {
  size_t eq = line.find('=');
  return eq != std::string_view::npos && trimmed(line.substr(0, eq)) == mime;
}

}  // namespace

std::string SetDefaultApp(std::string_view mimeapps, std::string_view mime, std::string_view desktop_id) {
  constexpr std::string_view kGroup = "[Default Applications]";
  std::string entry = std::string(mime) + "=" + std::string(desktop_id) + ";";
  std::vector<std::string> lines = splitLines(mimeapps);

  // The key is replaced in the group's first occurrence, or added after the
  // group's last non-empty line; without the group, a new one goes at the end.
  std::vector<std::string> out;
  bool in_group = false, done = false, group_seen = false;
  size_t insert_at = 0;
  for (const std::string& line : lines) {
    if (isGroup(line)) {
      if (in_group && !done) {
        out.insert(out.begin() + static_cast<ptrdiff_t>(insert_at), entry);
        done = true;
      }
      in_group = !group_seen && trimmed(line) == kGroup;
      if (in_group) group_seen = true;
      out.push_back(line);
      if (in_group) insert_at = out.size();
      continue;
    }
    if (in_group && !done && setsKey(line, mime)) {
      out.push_back(entry);
      done = true;
      continue;
    }
    out.push_back(line);
    if (in_group && !done && !trimmed(line).empty()) insert_at = out.size();
  }
  if (in_group && !done) {
    out.insert(out.begin() + static_cast<ptrdiff_t>(insert_at), entry);
    done = true;
  }
  if (!done) {
    if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
    out.emplace_back(kGroup);
    out.push_back(entry);
  }
  std::string text;
  for (const std::string& line : out) text += line + "\n";
  return text;
}

}  // namespace kavelo::osint
