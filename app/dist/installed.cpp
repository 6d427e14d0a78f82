#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "dist/dist.h"
#include "platform/fs.h"

namespace kavelo::frontend {

namespace {

// No file of the page comes near this; a larger one is not ours.
constexpr size_t kMaxPageFile = 16 << 20;

// A FileTree holds views; the contents they point into live here until the
// process ends (the page is read once, at start).
std::deque<std::string>& contents() {
  static std::deque<std::string> kept;
  return kept;
}
std::mutex contents_mu;

}  // namespace

Result<FileTree> DistFromDir(const std::string& page_dir) {
  namespace fs = std::filesystem;
  FileTree::Files files;
  std::error_code ec;
  // A missing or unreadable folder reads as an empty page, so that the error
  // names the first file that is missing, as for a build without its page.
  fs::recursive_directory_iterator it(page_dir, ec), end;
  std::lock_guard lock(contents_mu);
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = it->path().lexically_relative(page_dir).generic_string();
    auto text = platform::ReadFile(it->path().string(), kMaxPageFile);
    if (!text) return errors::Wrap("frontend: " + rel + ": %w", text.error());
    contents().push_back(std::move(*text));
    files.emplace("dist/" + rel, std::string_view(contents().back()));
  }
  return CheckDist(FileTree(std::move(files)), kInstallHint);
}

}  // namespace kavelo::frontend
