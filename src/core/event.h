// Events from the engine and the queue to the shell, delivered in emission
// order by the engine's dispatcher.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/types.h"

namespace kavelo::core {

// One box (id given) or the whole list (id empty) must be reloaded.
struct BoxChange {
  std::string box_id;
};
struct OfferGone {
  std::string id;
};
struct JobGone {
  std::string id;
  std::string box_id;
  bool done = false;  // the upload finished, as opposed to being removed or dropped
};
struct SignInProgress {
  SignInPhase phase = SignInPhase::kBrowser;
  std::optional<ErrorView> error;
};

using EventData = std::variant<Status, BoxChange, Notice, Offer, OfferGone, SignInProgress, Job, JobGone, Totals>;

struct Event {
  EventType type = EventType::kStatus;
  Time time{};
  EventData data;
};

using EventHandler = std::function<void(const Event&)>;
// Ends a subscription; calling it twice is harmless.
using Unsubscribe = std::function<void()>;

}  // namespace kavelo::core
