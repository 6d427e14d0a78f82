/*
 * Feeds hand-written event and answer JSON to NotificationRules and checks which calls yield a
 * notification. One test goes through a table of steps and compares ids; the others call the rules
 * directly, to look at titles and bodies too. Each test has its own rules object, because the busy
 * flag, the failure count and the told jobs carry over from call to call.
 */
#include "host/notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavelo::host {
namespace {

struct Step {
  std::string name, data;
  std::string want_id;  // empty: no notification
};

// All steps share one rules object, so their order matters: a step's result depends on the steps
// before it.
void run(const std::vector<Step>& steps) {
  NotificationRules rules;
  for (size_t i = 0; i < steps.size(); i++) {
    auto got = rules.OnEvent(steps[i].name, steps[i].data);
    EXPECT_EQ(got ? got->id : "", steps[i].want_id) << "step " << i << ": " << steps[i].name << " " << steps[i].data;
  }
}

// These add up to 3 for busy and 0 for idle. The "failed" number is not read by the rules, which
// count failures from job events.
const std::string kBusy = R"({"active":2,"waiting":1,"paused":0,"failed":0})";
const std::string kIdle = R"({"active":0,"waiting":0,"paused":0,"failed":0})";
const std::string kFailedA = R"({"id":"a","name":"brief.pdf","state":"failed"})";
const std::string kFailedB = R"({"id":"b","name":"foto.jpg","state":"failed"})";

TEST(NotificationRules, OnePerBatchNotOnePerFile) {
  run({
      {"kavelo:totals", kIdle, ""},  // nothing ran: nothing ended
      {"kavelo:totals", kBusy, ""},
      {"kavelo:job", R"({"id":"a","state":"uploading"})", ""},
      {"kavelo:totals", kBusy, ""},
      {"kavelo:totals", kIdle, "uploads"},
      {"kavelo:totals", kIdle, ""},  // repeated totals tell nothing new
  });
}

TEST(NotificationRules, FirstFailureOfABatchOnlyThenTheBatchSaysHowMany) {
  NotificationRules rules;
  EXPECT_FALSE(rules.OnEvent("kavelo:totals", kBusy));
  auto first = rules.OnEvent("kavelo:job", kFailedA);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "\"brief.pdf\" kon niet worden geüpload. Open Kavelo om te zien waarom.");
  EXPECT_FALSE(rules.OnEvent("kavelo:job", kFailedA)) << "the same job's events repeat";
  EXPECT_FALSE(rules.OnEvent("kavelo:job", kFailedB)) << "a second failure waits for the batch's end";
  // Jobs a and b brought the count to 2 and the repeat of a added nothing, hence "2 bestanden"
  // below.
  auto end = rules.OnEvent("kavelo:totals", kIdle);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->title, "Uploads klaar, niet alles gelukt");
  EXPECT_EQ(end->body, "2 bestanden konden niet worden geüpload.");
  // The next batch starts afresh; a restarted job that fails again is told.
  EXPECT_FALSE(rules.OnEvent("kavelo:totals", kBusy));
  // This takes a out of the told jobs. Without it the next failure of a would be dropped as a
  // repeat, and the batch would end with a count of 0.
  EXPECT_FALSE(rules.OnEvent("kavelo:job", R"({"id":"a","state":"queued"})"));
  EXPECT_TRUE(rules.OnEvent("kavelo:job", kFailedA));
  EXPECT_EQ(rules.OnEvent("kavelo:totals", kIdle)->body, "1 bestand kon niet worden geüpload.");
}

TEST(NotificationRules, ASharedBoxWithoutItsLink) {
  NotificationRules rules;
  auto shared = rules.OnAnswer("Share", R"({"value":{"link":"https://x/d/1#key"},"error":null})");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->id, "box-shared");
  // In the sample link the key follows the "#", so that character in the body would mean the key
  // had leaked into it.
  EXPECT_EQ(shared->body.find("#"), std::string::npos);
  EXPECT_FALSE(rules.OnAnswer("Share", R"({"value":null,"error":{"code":"internal"}})"));
  EXPECT_FALSE(rules.OnAnswer("Revoke", R"({"value":{},"error":null})"));
  EXPECT_FALSE(rules.OnEvent("kavelo:totals", "not json"));
}

}  // namespace
}  // namespace kavelo::host
