// The SharePoint and OneDrive reader: describes a drive item through Graph
// and reads exactly the byte ranges asked for, straight from storage through
// the item's pre-authorised download address. Every read is pinned to the
// version the user offered: if the file changed meanwhile, the read fails
// with ErrFileChanged instead of mixing two versions into one upload.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/http.h"
#include "base/result.h"
#include "base/time.h"
#include "graph/raw_json.h"
#include "graph/request.h"

namespace kavelo::graph {

struct Item {
  std::string name;
  int64_t size = 0;
  std::string type;   // media type as Graph reports it, may be empty
  Time modified{};    // zero when absent or unreadable
  bool is_folder = false;  // then only name is set
  std::string tag;    // the version tag, see tagOf
  bool operator==(const Item&) const = default;
};

class Drive {
 public:
  virtual ~Drive() = default;
  virtual Result<graph::Item> Item(const Context& ctx, std::string_view drive_id, std::string_view item_id) = 0;
  // Fills the whole buffer with the item's bytes from offset on, as long as
  // the item is still the expected one.
  virtual Err ReadAt(const Context& ctx, std::string_view drive_id, std::string_view item_id,
                     const graph::Item& expected, std::span<uint8_t> buffer, int64_t offset) = 0;
};

// Receives the token that Graph refused.
using RejectedFunc = std::function<void(const std::string& token)>;

// tokens gives the "files" token. At most 4 item requests run at once;
// download addresses are reused for tuning.url_max_age.
std::shared_ptr<Drive> NewDrive(TokenSource tokens, std::shared_ptr<http::Client> hc,
                                Tuning tuning = defaultTuning, Clock clock = SystemNow);

// Sets the rejection callback when d is this module's reader.
void OnRejected(Drive* d, RejectedFunc callback);

// Internal rules, exposed for their tests.
bool validID(std::string_view id);
std::string tagOf(const RawObject& object);
// The item described by a Graph drive-item object, or nullopt when unusable.
std::optional<graph::Item> itemFrom(const RawObject& object);
bool rangeOK(const http::Response& response, int64_t offset, int64_t length, int64_t size);

}  // namespace kavelo::graph
