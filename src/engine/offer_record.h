// The engine's own record of an offer: the view that leaves the engine and,
// for a SharePoint offer, the handoff and the Graph item of every described
// item (acceptance pins each file to the version the user saw).
#pragma once

#include <optional>
#include <vector>

#include "core/types.h"
#include "graph/drive.h"
#include "vidiror/handoff.h"

namespace kavelo::engine {

struct OfferRecord {
  core::Offer view;
  std::optional<vidiror::Handoff> handoff;
  std::vector<std::optional<graph::Item>> items;  // in item order, once described
};

inline constexpr size_t kMaxOffers = 5;
inline constexpr auto kOfferLifetime = std::chrono::minutes(30);

}  // namespace kavelo::engine
