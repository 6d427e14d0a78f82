/*
 * Runs the JSON functions and ObjectReader on short literals, checking both the values and the
 * exact error texts. Result and Err convert to bool in opposite senses: a true Result holds a
 * value, while a true Done() holds an error.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

TEST(Json, ParseNeverThrows) {
  EXPECT_FALSE(json::Parse("{"));
  EXPECT_FALSE(json::Parse(""));
  EXPECT_TRUE(json::Parse("{\"a\":1}"));
}

TEST(Json, Int64RefusesWhatIsNotAnInteger) {
  // 9223372036854775808 is one more than INT64_MAX, and 1e3 is parsed as floating point although
  // its value is whole.
  for (const char* text : {"1.5", "\"1\"", "9223372036854775808", "1e3", "true", "null"}) {
    auto v = json::Parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_FALSE(json::ToInt64(*v)) << text;
  }
  EXPECT_EQ(*json::ToInt64(*json::Parse("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(*json::ToInt64(*json::Parse("-9223372036854775808")), INT64_MIN);
}

TEST(Json, ObjectReaderKeepsFirstError) {
  // The size is text on purpose: it sets the error that the later read of ok runs into.
  auto v = *json::Parse(R"({"name":"a","size":"12","ok":true})");
  json::ObjectReader r(v, "bestand");
  EXPECT_EQ(r.String("name"), "a");
  EXPECT_EQ(r.Int64("size"), 0);
  EXPECT_FALSE(r.Bool("ok"));  // zero value once an error is kept
  ASSERT_TRUE(r.Done());
  EXPECT_EQ(r.Done().Text(), "json: bestand.size: verwacht een geheel getal");
}

TEST(Json, ObjectReaderOptionalAndStrict) {
  auto v = *json::Parse(R"({"a":null,"t":"2026-01-01T08:05:00Z","x":1})");
  json::ObjectReader r(v, "o");
  EXPECT_EQ(r.OptString("a", "d"), "d");
  EXPECT_EQ(r.OptInt64("missing", 7), 7);
  EXPECT_TRUE(r.OptTime("t").has_value());
  // Neither the null a nor the missing key left an error behind.
  EXPECT_FALSE(r.Done());
  // The member x was never read, and only this call notices it.
  r.OnlyKeys({"a", "t"});
  EXPECT_EQ(r.Done().Text(), "json: o.x: onbekend veld");
  json::ObjectReader notobj(*json::Parse("[]"), "lijst");
  EXPECT_TRUE(notobj.Done());
}

TEST(Json, WriteKeepsOrderAndReplacesInvalidUTF8) {
  json::Value v = json::Value::object();
  v["z"] = 1;
  // The byte FF cannot occur in UTF-8. Writing z before a shows that keys are not sorted.
  v["a"] = std::string("x\xff");
  EXPECT_EQ(json::Write(v), "{\"z\":1,\"a\":\"x\xef\xbf\xbd\"}");
  EXPECT_EQ(json::FromTime(std::nullopt), nullptr);
}

}  // namespace
}  // namespace kavelo
