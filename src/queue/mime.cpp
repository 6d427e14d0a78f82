// Media types by file extension: a small built-in table for the types that
// matter most, overridden by the system's table (/etc/mime.types) where the
// system has one, as a desktop's own file manager would see them.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "queue/local_source.h"

namespace kavelo::queue {

namespace {

using TypeTable = std::unordered_map<std::string, std::string>;

// Keys carry the leading dot and are in lower case, the same form that MediaTypeOf looks up, so an
// entry written as "PNG" or ".PNG" would not be found.
constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
    {".avif", "image/avif"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".mjs", "text/javascript"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml"},
    {".zip", "application/zip"},
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Lines "type ext ext ..."; "#" starts a comment.
void ReadSystemTable(const char* path, TypeTable& table) {
  // If the file can't be opened, the first getline fails and the table stays as it was.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string type, ext;
    // Blank and comment-only lines end here; a type without extensions passes but adds nothing.
    if (!(words >> type)) continue;
    while (words >> ext) table["." + Lower(ext)] = type;
  }
}

const TypeTable& Table() {
  // Built once, on first use, even when several threads ask at the same time. It is never freed,
  // so the returned reference stays valid until the process ends.
  static const TypeTable* table = [] {
    auto* t = new TypeTable;
    for (const auto& [ext, type] : kBuiltin) (*t)[std::string(ext)] = std::string(type);
    // Must follow the built-in entries, because a later assignment to the same key wins.
    ReadSystemTable("/etc/mime.types", *t);
    return t;
  }();
  return *table;
}

// "text/html; charset=utf-8" becomes "text/html"; without a ';', find gives npos and substr keeps
// the whole string.
std::string WithoutParameters(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
  return std::string(type);
}

}  // namespace

std::string MediaTypeOf(std::string_view path) {
  // The directory goes first, so that a dot in it isn't taken for an extension: "/a.b/readme"
  // gives an empty result, while "/a.b/x.tar.GZ" is looked up as ".gz".
  size_t sep = path.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  const TypeTable& table = Table();
  auto it = table.find(Lower(base.substr(dot)));
  if (it == table.end()) return {};
  return WithoutParameters(it->second);
}

}  // namespace kavelo::queue
