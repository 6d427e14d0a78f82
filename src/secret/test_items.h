// Test support: an in-memory item backend with injectable failures, and a
// look at which items of a secret exist in any backend.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "secret/chunked.h"

namespace kavelo::secret {

class MemoryItems final : public ItemBackend {
 public:
  // Called before every operation ("read", "remove", "write"); a non-empty
  // error is returned instead of doing it.
  std::function<Err(std::string_view op, std::string_view name)> fault;

  Result<Bytes> read(std::string_view name) override {
    std::lock_guard lock(mu_);
    if (Err e = injected("read", name)) return e;
    auto it = items_.find(name);
    if (it == items_.end()) return ErrNotFound;
    return it->second;
  }
  Err remove(std::string_view name) override {
    std::lock_guard lock(mu_);
    if (Err e = injected("remove", name)) return e;
    if (auto it = items_.find(name); it != items_.end()) items_.erase(it);
    return {};
  }
  Err write(std::string_view name, ByteView bytes) override {
    std::lock_guard lock(mu_);
    if (Err e = injected("write", name)) return e;
    items_[std::string(name)] = Bytes(bytes.begin(), bytes.end());
    return {};
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  Err injected(std::string_view op, std::string_view name) { return fault ? fault(op, name) : Err(); }

  std::mutex mu_;
  std::map<std::string, Bytes, std::less<>> items_;
};

// Which of N, N#0 ... N#9 exist in the backend, in that order.
inline std::vector<std::string> PresentItems(ItemBackend& items, const std::string& name) {
  std::vector<std::string> present;
  std::vector<std::string> candidates{name};
  for (int i = 0; i <= 9; ++i) candidates.push_back(fmt::format("{}#{}", name, i));
  for (const std::string& item : candidates) {
    if (items.read(item)) present.push_back(item);
  }
  return present;
}

}  // namespace kavelo::secret
