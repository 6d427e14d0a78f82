/*
 * Sends records through a Logger into two kinds of handler, one that hands JSON lines to a
 * callback and one that keeps the records in memory, and checks what arrives. The JSON tests parse
 * the line back, so they compare keys, their order and their values instead of raw text.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace kavelo {
namespace {

TEST(Log, JSONLinesInOrderWithErrorsAsText) {
  std::vector<std::string> lines;
  // The callback receives only a view, so the line is copied into a string that the test owns.
  Logger log(NewJSONLogHandler([&](std::string_view l) { lines.emplace_back(l); }));
  log.Debug("niet geschreven");
  log.Warn("wachtrij niet te lezen", {{"err", errors::New("queue: gesloten")}, {"count", 3}, {"ok", true}});
  // Only the warning arrives: the Debug call above must not produce a line with the handler's
  // default settings.
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].back(), '\n');
  auto v = json::Parse(lines[0]);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
  // This also relies on a JSON type that keeps insertion order; a sorted one would put "count"
  // first.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "err", "count", "ok"}));
  EXPECT_EQ((*v)["level"], "WARN");
  EXPECT_EQ((*v)["err"], "queue: gesloten");
  EXPECT_EQ((*v)["count"], 3);
  // Local time with exactly three fractional digits and an offset.
  std::string t = (*v)["time"];
  // 10 characters of date, "T" and 8 of clock make 19, so the point is at index 19, the sign after
  // three digits at 23, and the six of "+01:00" bring the total to 29.
  ASSERT_EQ(t.size(), 29u) << t;
  EXPECT_EQ(t[19], '.');
  EXPECT_TRUE(t[23] == '+' || t[23] == '-') << t;
}

// Attributes named like the record's own fields, or named twice, neither
// change the record's time, level and message nor get lost.
TEST(Log, JSONAttributeNamesThatAreTaken) {
  struct Case {
    std::vector<LogAttr> attrs;
    std::vector<std::pair<std::string, std::string>> want;  // every key after msg, with its text
  };
  // A taken name gets "attr." in front, again and again until it is free. In the last case "msg"
  // becomes "attr.msg", so the attribute that really has that name moves on to "attr.attr.msg".
  const Case cases[] = {
      {{{"time", "gisteren"}}, {{"attr.time", "gisteren"}}},
      {{{"level", "DEBUG"}, {"msg", "iets anders"}}, {{"attr.level", "DEBUG"}, {"attr.msg", "iets anders"}}},
      {{{"boxId", "b1"}, {"boxId", "b2"}}, {{"boxId", "b1"}, {"attr.boxId", "b2"}}},
      {{{"msg", "een"}, {"attr.msg", "twee"}}, {{"attr.msg", "een"}, {"attr.attr.msg", "twee"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    Logger log(NewJSONLogHandler([&](std::string_view l) { lines.emplace_back(l); }));
    log.Log(LogLevel::Warn, "upload mislukt", c.attrs);
    ASSERT_EQ(lines.size(), 1u);
    auto v = json::Parse(lines[0]);
    ASSERT_TRUE(v) << lines[0];
    EXPECT_EQ((*v)["level"], "WARN") << lines[0];
    EXPECT_EQ((*v)["msg"], "upload mislukt") << lines[0];
    EXPECT_EQ((*v)["time"].get<std::string>().size(), 29u) << lines[0];
    std::vector<std::pair<std::string, std::string>> got;
    for (auto it = v->begin(); it != v->end(); ++it)
      if (it.key() != "time" && it.key() != "level" && it.key() != "msg") got.emplace_back(it.key(), it.value());
    EXPECT_EQ(got, c.want) << lines[0];
  }
}

TEST(Log, WithAddsAttributes) {
  auto mem = std::make_shared<MemoryLogHandler>();
  // The test keeps its own shared_ptr to the handler, so it can read the records that the derived
  // logger wrote.
  Logger log = Logger(mem).With({{"boxId", "b1"}});
  log.Info("x", {{"fileId", "f1"}});
  auto recs = mem->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Attr("boxId"), "b1");
  EXPECT_EQ(recs[0].Attr("fileId"), "f1");
  EXPECT_TRUE(mem->Has("x"));
}

}  // namespace
}  // namespace kavelo
