// Web handoff links: "vidiror://v1/sp/" followed by a base64url JSON payload
// naming one drive and up to 50 items in it. Any web page can make such a
// link, so it is parsed strictly and one set of identifiers has exactly one
// accepted spelling. The link only names items; what they are, and whether
// the user may read them, is found out later through Graph.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kavelo::vidiror {

inline constexpr std::string_view kPrefix = "vidiror://v1/sp/";
inline constexpr size_t kMaxLinkLength = 2000;
inline constexpr size_t kMaxItems = 50;
inline constexpr size_t kMaxIDLength = 128;

struct Handoff {
  std::string drive_id;               // the Graph drive identifier
  std::vector<std::string> item_ids;  // the Graph item identifiers, in link order

  friend bool operator==(const Handoff&, const Handoff&) = default;
};

// "vidiror: het adres voldoet niet aan formaat v1"
extern const Err ErrInvalidLink;

// The handoff of a version-1 link, or ErrInvalidLink.
Result<Handoff> Parse(std::string_view link);

}  // namespace kavelo::vidiror
