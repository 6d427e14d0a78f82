// Box keys as files in the OneDrive application folder.
#include <nlohmann/json.hpp>

#include "crypto/keys.h"
#include "base/strings.h"
#include "graph/keystore.h"

namespace kavelo::graph {
namespace {

// Bounds List when each page keeps naming a next one: 50 pages at the requested 200 entries make
// 10,000. Reaching the bound ends the listing with what was gathered.
constexpr int kMaxPages = 50;
constexpr size_t kKeyFileLimit = 256;

// The colon after approot opens a path relative to the application folder. A second colon closes
// the path before an operation, as in Put and List; without one the address is the file item
// itself, as in Remove.
std::string BoxesBase() { return std::string(kGraphBase) + "/me/drive/special/approot:/boxes"; }

// Keeps one file per box, named after its identifier plus ".key". Put, Get and Remove check the
// identifier with ValidID first, because it goes into the address unescaped. Only Get repeats a
// failed request.
class oneDrive : public KeyStore {
 public:
  oneDrive(TokenSource tokens, std::shared_ptr<http::Client> hc, Tuning tuning)
      : tokens_(std::move(tokens)), hc_(client(std::move(hc))), tuning_(tuning) {}

  Err Put(const Context& ctx, std::string_view box_id, ByteView key) override {
    if (!kavelocrypto::ValidID(box_id)) return ErrInvalidBoxID;
    std::string key_text = kavelocrypto::EncodeKey(key);
    // Decodes the text again before sending, so a key that DecodeKey refuses is reported here and
    // not stored.
    auto check = kavelocrypto::DecodeKey(key_text);
    if (!check) {
      Wipe(key_text);
      return check.error();
    }
    Wipe(*check);
    // call receives its own copy of key_text, so this one has to be wiped here. TRY would return
    // on a failure before reaching that Wipe, so the result is checked afterwards.
    auto called = call(ctx, *hc_, tokens_, "PUT", BoxesBase() + "/" + std::string(box_id) + ".key:/content",
                       "text/plain", key_text);
    Wipe(key_text);
    if (!called) return called.error();
    int status = called->response.status;
    discard(called->response);
    if (status >= 200 && status <= 299) return {};
    return statusError(status);
  }

  Result<Bytes> Get(const Context& ctx, std::string_view box_id) override {
    if (!kavelocrypto::ValidID(box_id)) return ErrInvalidBoxID;
    for (int attempt = 1;; ++attempt) {
      // Each attempt starts again from the metadata and so gets a new download address. Errors
      // other than KindTransient, such as ErrNoKey, are returned at once.
      auto got = readOnce(ctx, box_id);
      if (got || KindOf(got.error()) != KindTransient || attempt >= tuning_.attempts) return got;
      // No response is at hand here, so the wait is plain backoff: with keyTuning 600 to 900 ms
      // after the first attempt and 1200 to 1500 ms after the second. If the context ends
      // meanwhile, its error is returned.
      TRY(sleep(ctx, tuning_.wait(nullptr, attempt)));
    }
  }

  Err Remove(const Context& ctx, std::string_view box_id) override {
    if (!kavelocrypto::ValidID(box_id)) return ErrInvalidBoxID;
    auto called = TRY(call(ctx, *hc_, tokens_, "DELETE", BoxesBase() + "/" + std::string(box_id) + ".key", "", ""));
    int status = called.response.status;
    discard(called.response);
    // A file that is already gone counts as removed, so Remove can be repeated.
    if ((status >= 200 && status <= 299) || status == 404) return {};
    return statusError(status);
  }

  Result<std::vector<StoredKey>> List(const Context& ctx) override {
    std::vector<StoredKey> out;
    std::string address = BoxesBase() + ":/children?$select=name,lastModifiedDateTime&$top=200";
    // The slash at the end matters: without it a longer host name that begins the same way would
    // match, and call would send the token there.
    const std::string graph_prefix = std::string(kGraphOrigin) + "/";
    for (int page = 0; page < kMaxPages; ++page) {
      auto called = TRY(call(ctx, *hc_, tokens_, "GET", address, "", ""));
      int status = called.response.status;
      if (status == 404) {
        discard(called.response);
        return out;
      }
      if (status != 200) {
        discard(called.response);
        return statusError(status);
      }
      auto obj = readJSON(called.response);
      if (!obj) return NewError(KindUnexpected, status);
      if (auto it = obj->find("value"); it != obj->end()) {
        if (!appendEntries(it->second, out)) return NewError(KindUnexpected, status);
      }
      std::string next = text(*obj, "@odata.nextLink");
      // The last page has no next link; text then gives an empty string, which fails the prefix
      // test and ends the loop.
      if (!next.starts_with(graph_prefix)) return out;
      address = next;
    }
    return out;
  }

 private:
  // One read of a key: its metadata, then its content from the download
  // address that Graph hands out (no token goes there).
  Result<Bytes> readOnce(const Context& ctx, std::string_view box_id) {
    auto called = TRY(call(ctx, *hc_, tokens_, "GET",
                           BoxesBase() + "/" + std::string(box_id) + ".key?select=id,@microsoft.graph.downloadUrl",
                           "", ""));
    int status = called.response.status;
    if (status == 404) {
      discard(called.response);
      return ErrNoKey;
    }
    if (status != 200) {
      discard(called.response);
      return statusError(status);
    }
    auto obj = readJSON(called.response);
    std::string address = obj ? text(*obj, "@microsoft.graph.downloadUrl") : "";
    if (!obj || !isDownloadURL(address)) return NewError(KindUnexpected, 200);

    PlainBody body;
    body.max_bytes = kKeyFileLimit;
    auto download = fetchPlain(ctx, *hc_, address, "", std::move(body));
    if (!download) return download.error();
    http::Response& resp = *download;
    if (resp.status != 200) {
      discard(resp);
      return statusError(resp.status);
    }
    std::string content = resp.body.substr(0, kKeyFileLimit);
    // The key text passes through resp.body, content and key_text, and each is wiped once the next
    // has been made. discard alone frees the memory without overwriting it.
    Wipe(resp.body);
    discard(resp);
    std::string key_text(TrimSpace(content));
    Wipe(content);
    auto key = kavelocrypto::DecodeKey(key_text);
    Wipe(key_text);
    if (!key) return ErrKeyUnreadable;
    return std::move(*key);
  }

  // The listing's entries that are key files of valid box identifiers.
  static bool appendEntries(const std::string& raw, std::vector<StoredKey>& out) {
    // The false turns exceptions off, so bad text comes back as a discarded value.
    nlohmann::json v = nlohmann::json::parse(raw, nullptr, false);
    if (v.is_discarded() || !v.is_array()) return false;
    for (const auto& entry : v) {
      // Null entries and null members count as absent, but a wrong type rejects the whole page,
      // which List reports as KindUnexpected.
      if (entry.is_null()) continue;
      if (!entry.is_object()) return false;
      std::string name, modified;
      for (auto [member, target] : {std::pair{"name", &name}, std::pair{"lastModifiedDateTime", &modified}}) {
        auto it = entry.find(member);
        if (it == entry.end() || it->is_null()) continue;
        if (!it->is_string()) return false;
        *target = it->get<std::string>();
      }
      if (!name.ends_with(".key")) continue;
      std::string id = name.substr(0, name.size() - 4);
      if (!kavelocrypto::ValidID(id)) continue;
      StoredKey k{id, {}};
      // A missing or unreadable time leaves the default in place; the key is still listed.
      if (auto t = ParseRFC3339(modified)) k.modified = *t;
      out.push_back(std::move(k));
    }
    return true;
  }

  TokenSource tokens_;
  std::shared_ptr<http::Client> hc_;
  Tuning tuning_;
};

}  // namespace

std::shared_ptr<KeyStore> NewKeyStore(TokenSource tokens, std::shared_ptr<http::Client> hc, Tuning tuning) {
  return std::make_shared<oneDrive>(std::move(tokens), std::move(hc), tuning);
}

}  // namespace kavelo::graph
