// Box keys in the secret store, for development servers: one secret per key
// and an index of the stored boxes with the times they were written.
#include <algorithm>
#include <map>
#include <mutex>

#include "base/json.h"
#include "base/strings.h"
#include "crypto/keys.h"
#include "graph/keystore.h"
#include "secret/secret.h"

namespace kavelo::graph {
namespace {

class secretKeys : public KeyStore {
 public:
  secretKeys(std::shared_ptr<secret::Store> secrets, std::string host, Clock clock)
      : secrets_(std::move(secrets)), host_(std::move(host)), clock_(std::move(clock)) {}

  Err Put(const Context& ctx, std::string_view box_id, ByteView key) override {
    if (!kavelocrypto::ValidID(box_id)) return ErrInvalidBoxID;
    std::string key_text = kavelocrypto::EncodeKey(key);
    auto check = kavelocrypto::DecodeKey(key_text);
    if (!check) {
      Wipe(key_text);
      return check.error();
    }
    Wipe(*check);
    std::lock_guard lock(mu_);
    Err e = secrets_->Set(ctx, keyName(box_id), AsBytes(key_text));
    Wipe(key_text);
    TRY(e);
    Index index = TRY(readIndex(ctx));
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock_());
    index[std::string(box_id)] = now;
    return saveIndex(ctx, index);
  }

  Result<Bytes> Get(const Context& ctx, std::string_view box_id) override {
    if (!kavelocrypto::ValidID(box_id)) return ErrInvalidBoxID;
    auto stored = secrets_->Get(ctx, keyName(box_id));
    if (!stored) {
      if (errors::Is(stored.error(), secret::ErrNotFound)) return ErrNoKey;
      return stored.error();
    }
    std::string key_text(TrimSpace(AsText(*stored)));
    Wipe(*stored);
    auto key = kavelocrypto::DecodeKey(key_text);
    Wipe(key_text);
    if (!key) return ErrKeyUnreadable;
    return std::move(*key);
  }

  Err Remove(const Context& ctx, std::string_view box_id) override {
    if (!kavelocrypto::ValidID(box_id)) return ErrInvalidBoxID;
    std::lock_guard lock(mu_);
    TRY(secrets_->Delete(ctx, keyName(box_id)));
    Index index = TRY(readIndex(ctx));
    if (index.erase(std::string(box_id)) == 0) return {};
    return saveIndex(ctx, index);
  }

  Result<std::vector<StoredKey>> List(const Context& ctx) override {
    std::lock_guard lock(mu_);
    Index index = TRY(readIndex(ctx));
    std::vector<StoredKey> out;
    for (const auto& [id, written] : index) {  // std::map: ascending byte order
      if (kavelocrypto::ValidID(id)) out.push_back(StoredKey{id, written});
    }
    return out;
  }

 private:
  using Index = std::map<std::string, Time>;

  std::string keyName(std::string_view box_id) const { return host_ + "/devkey/" + std::string(box_id); }
  std::string indexName() const { return host_ + "/devkeys"; }

  // A missing or damaged index reads as empty; the next change rewrites it.
  Result<Index> readIndex(const Context& ctx) {
    auto stored = secrets_->Get(ctx, indexName());
    if (!stored) {
      if (errors::Is(stored.error(), secret::ErrNotFound)) return Index{};
      return stored.error();
    }
    auto v = json::Parse(AsText(*stored));
    if (!v || !v->is_object()) return Index{};
    Index index;
    for (const auto& [id, written] : v->items()) {
      if (!written.is_string()) return Index{};
      auto t = ParseRFC3339(written.get<std::string>());
      if (!t) return Index{};
      index[id] = *t;
    }
    return index;
  }

  Err saveIndex(const Context& ctx, const Index& index) {
    json::Value v = json::Value::object();
    for (const auto& [id, written] : index) v[id] = FormatRFC3339(written);
    return secrets_->Set(ctx, indexName(), AsBytes(json::Write(v)));
  }

  std::mutex mu_;
  std::shared_ptr<secret::Store> secrets_;
  std::string host_;
  Clock clock_;
};

}  // namespace

std::shared_ptr<KeyStore> NewSecretKeyStore(std::shared_ptr<secret::Store> secrets, std::string host, Clock clock) {
  if (!clock) clock = SystemNow;
  return std::make_shared<secretKeys>(std::move(secrets), std::move(host), std::move(clock));
}

}  // namespace kavelo::graph
