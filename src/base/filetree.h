// A read-only tree of files held in memory, such as the web page built into
// the program. Paths are relative, with '/' between the parts and no
// leading slash; directories exist only as the parts of file paths.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo {

class FileTree {
 public:
  using Files = std::map<std::string, std::string_view, std::less<>>;

  FileTree() = default;
  explicit FileTree(Files files) : files_(std::move(files)) {}

  // The content of the file at path, or nullopt.
  std::optional<std::string_view> Open(std::string_view path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  bool Has(std::string_view path) const { return files_.find(path) != files_.end(); }

  // The files below the directory dir, with paths relative to it.
  FileTree Sub(std::string_view dir) const {
    std::string prefix = std::string(dir) + "/";
    Files out;
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it)
      out.emplace(it->first.substr(prefix.size()), it->second);
    return FileTree(std::move(out));
  }

  // The number of files (directories are not counted).
  size_t FileCount() const { return files_.size(); }
  const Files& files() const { return files_; }

 private:
  Files files_;
};

}  // namespace kavelo
