/*
 * Turns the JSON of page events and bridge answers into at most one desktop notification per call.
 * Job events count a batch's failures, and the totals event that ends the batch reports that count
 * and sets it back to zero. The members have no lock, so calls must not overlap; the window host
 * makes them from work on its main thread.
 */
#include "host/notifications.h"

#include "base/json.h"

namespace kavelo::host {

namespace {

// A missing key, a text or a fraction such as 1.5 gives 0, so totals without counters read as
// idle.
int64_t intOf(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string textOf(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string files(int64_t n) { return n == 1 ? "1 bestand" : std::to_string(n) + " bestanden"; }

}  // namespace

std::optional<Notification> NotificationRules::OnEvent(const std::string& name, const std::string& data_json) {
  auto data = json::Parse(data_json);
  if (!data || !data->is_object()) return std::nullopt;
  if (name == "kavelo:totals") {
    bool busy = intOf(*data, "active") + intOf(*data, "waiting") > 0;
    // Only the step from busy to idle ends a batch: active 2 and waiting 1 set busy_, then 0 and 0
    // give ended once.
    bool ended = busy_ && !busy;
    busy_ = busy;
    if (!ended) return std::nullopt;
    int64_t failed = failed_in_batch_;
    failed_in_batch_ = 0;
    if (failed > 0)
      return Notification{"uploads", "Uploads klaar, niet alles gelukt",
                          files(failed) + " kon" + (failed == 1 ? "" : "den") + " niet worden geüpload."};
    return Notification{"uploads", "Uploads klaar", "Alle bestanden zijn veilig geüpload."};
  }
  if (name == "kavelo:job" && textOf(*data, "state") == "failed") {
    std::string id = textOf(*data, "id");
    // An id already in the set stops here, before the count, so repeated events of one job count
    // as one failure.
    if (!failed_jobs_.insert(id).second) return std::nullopt;
    if (++failed_in_batch_ > 1) return std::nullopt;
    return Notification{"upload-failed", "Upload mislukt",
                        "\"" + textOf(*data, "name") + "\" kon niet worden geüpload. Open Kavelo om te zien waarom."};
  }
  if (name == "kavelo:job" && textOf(*data, "state") != "failed") {
    // Restarted: a later failure is news again.
    failed_jobs_.erase(textOf(*data, "id"));
  }
  return std::nullopt;
}

std::optional<Notification> NotificationRules::OnAnswer(const std::string& method, const std::string& answer_json) {
  if (method != "Share") return std::nullopt;
  auto answer = json::Parse(answer_json);
  if (!answer || !answer->is_object()) return std::nullopt;
  // Success needs an explicit null; an answer without the key gives nothing.
  auto error = answer->find("error");
  if (error == answer->end() || !error->is_null()) return std::nullopt;
  // Never the link: it carries the box's key.
  return Notification{"box-shared", "Pakket gedeeld", "Open Kavelo om de link naar de ontvanger te sturen."};
}

}  // namespace kavelo::host
