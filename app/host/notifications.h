// Which desktop notifications the program's events call for: one when a
// batch of uploads is done, one when an upload has failed for good (the
// first of a batch; later failures of the same batch are in the batch's
// closing notification), and one when a box was shared. Toolkit-free; the
// window host shows them while its window is hidden or not focused.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kavelo::host {

struct Notification {
  std::string id;  // the same id replaces an earlier notification of its kind
  std::string title;
  std::string body;
  friend bool operator==(const Notification&, const Notification&) = default;
};

class NotificationRules {
 public:
  // An event for the page ("kavelo:totals", "kavelo:job", ...) with its data.
  std::optional<Notification> OnEvent(const std::string& name, const std::string& data_json);
  // A bridge call's answer to the page.
  std::optional<Notification> OnAnswer(const std::string& method, const std::string& answer_json);

 private:
  bool busy_ = false;  // uploads are active or waiting
  int64_t failed_in_batch_ = 0;
  std::set<std::string> failed_jobs_;  // told already; a job's events repeat
};

}  // namespace kavelo::host
