// Where box keys live. Against an ordinary server a key is a small text file
// in the user's own OneDrive application folder (through Graph); against a
// development server it is an item of the system's secret store. The box
// server never sees a key.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/http.h"
#include "base/result.h"
#include "base/time.h"
#include "graph/request.h"

namespace kavelo::secret {
class Store;
}

namespace kavelo::graph {

struct StoredKey {
  std::string box_id;
  Time modified{};  // zero when the store does not tell
  bool operator==(const StoredKey&) const = default;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual Result<Bytes> Get(const Context& ctx, std::string_view box_id) = 0;
  virtual Result<std::vector<StoredKey>> List(const Context& ctx) = 0;
  virtual Err Put(const Context& ctx, std::string_view box_id, ByteView key) = 0;
  virtual Err Remove(const Context& ctx, std::string_view box_id) = 0;
};

// The OneDrive store: files boxes/<box id>.key in the app folder. tokens
// gives the "graph" token.
std::shared_ptr<KeyStore> NewKeyStore(TokenSource tokens, std::shared_ptr<http::Client> hc,
                                      Tuning tuning = keyTuning);

// The development store over the secret store, for one server host (lower
// case, with its port if any).
std::shared_ptr<KeyStore> NewSecretKeyStore(std::shared_ptr<secret::Store> secrets, std::string host,
                                            Clock clock = SystemNow);

}  // namespace kavelo::graph
