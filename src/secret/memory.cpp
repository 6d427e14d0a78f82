// The in-memory store: a map from name to a private copy of the bytes. It has
// no chunks, header or digest; it only applies the same rules as the system's
// store, so that code tested against it behaves the same against the real one.
#include <map>
#include <mutex>
#include <string>

#include "secret/rules.h"
#include "secret/secret.h"

namespace kavelo::secret {

namespace {

class MemoryStore final : public Store {
 public:
  ~MemoryStore() override {
    for (auto& [name, value] : values_) Wipe(value);
  }

  Err Delete(const Context&, std::string_view name) override {
    if (!ValidName(name)) return ErrInvalidName;
    std::lock_guard lock(mu_);
    auto it = values_.find(name);
    if (it != values_.end()) {
      Wipe(it->second);
      values_.erase(it);
    }
    return {};
  }

  Result<Bytes> Get(const Context&, std::string_view name) override {
    if (!ValidName(name)) return ErrInvalidName;
    std::lock_guard lock(mu_);
    auto it = values_.find(name);
    if (it == values_.end()) return ErrNotFound;
    return it->second;
  }

  Err Set(const Context&, std::string_view name, ByteView value) override {
    if (!ValidName(name)) return ErrInvalidName;
    if (value.size() > kMaxValueBytes) return ErrTooLarge;
    std::lock_guard lock(mu_);
    Bytes& slot = values_[std::string(name)];
    Wipe(slot);
    slot.assign(value.begin(), value.end());
    return {};
  }

 private:
  std::mutex mu_;
  std::map<std::string, Bytes, std::less<>> values_;
};

}  // namespace

std::unique_ptr<Store> NewMemory() { return std::make_unique<MemoryStore>(); }

}  // namespace kavelo::secret
