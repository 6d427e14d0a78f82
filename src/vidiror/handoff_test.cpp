/*
 * Checks the link format from both ends: raw payload text goes to Parse, and Handoff values go
 * through encode and encodeLink. Link wraps whatever text it is given, so the refusal cases can
 * carry payloads that encode would not produce. Items supplies distinct identifiers for the count
 * and length limits, which are tested on both sides: 50 items against 51, and 2000 characters
 * against 2002.
 */
#include "vidiror/handoff.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "vidiror/encode.h"

namespace kavelo::vidiror {
namespace {

std::string Link(std::string_view payload) { return std::string(kPrefix) + Base64URL(AsBytes(payload)); }

std::vector<std::string> Items(size_t n, size_t len = 4) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string id = "I" + std::to_string(i);
    // With len 4, index 0 gives "I0xx" and index 10 gives "I10x". The max keeps an identifier that
    // is already longer than len whole; cutting it could turn two of them into duplicates.
    id.resize(std::max(len, id.size()), 'x');
    out.push_back(id);
  }
  return out;
}

TEST(Parse, CanonicalLinks) {
  auto one = Parse(Link(R"({"v":1,"d":"b!x","i":["A1"]})"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->drive_id, "b!x");
  EXPECT_EQ(one->item_ids, std::vector<std::string>{"A1"});

  auto two = Parse(Link(R"({"v":1,"d":"b!x","i":["A1","B2"]})"));
  ASSERT_TRUE(two);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(two->item_ids, (std::vector<std::string>{"A1", "B2"}));

  Handoff widest{.drive_id = std::string(128, 'd'), .item_ids = Items(50, 6)};
  // Swaps "I0xxxx" for punctuation, a capital and a digit at the same six characters, so the round
  // trip covers those too.
  widest.item_ids[0] = "b!-_Z9";
  auto link = encodeLink(widest);
  ASSERT_TRUE(link);
  auto parsed = Parse(*link);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, widest);
}

TEST(Parse, LengthLimit) {
  // The payload {"v":1,"d":"<d>","i":[...11 items of 128...]} is 1461 + d bytes:
  // 1488 bytes make a link of exactly 2000 characters, 1489 one of 2002
  // (no payload gives 2001: base64url has no text of length 1 mod 4).
  auto make = [](size_t drive_len) {
    return *encodeLink(Handoff{.drive_id = std::string(drive_len, 'd'), .item_ids = Items(11, 128)});
  };
  // 1461 + 27 = 1488 bytes encode to 1488 / 3 * 4 = 1984 characters, and the prefix adds 16.
  ASSERT_EQ(make(27).size(), 2000u);
  EXPECT_TRUE(Parse(make(27)));
  ASSERT_EQ(make(28).size(), 2002u);
  EXPECT_FALSE(Parse(make(28)));
  std::string l2001 = make(27) + "A";
  EXPECT_TRUE(errors::Is(Parse(l2001).error(), ErrInvalidLink));
}

TEST(Parse, Refused) {
  const std::string good = Link(R"({"v":1,"d":"b!x","i":["A1","B2"]})");
  std::string payload = good.substr(kPrefix.size());
  struct Case {
    const char* what;
    std::string link;
  } cases[] = {
      {"prefix in capitals", "VIDIROR://V1/SP/" + payload},
      {"scheme in capitals", "Vidiror://v1/sp/" + payload},
      {"other version path", "vidiror://v2/sp/" + payload},
      {"no payload", std::string(kPrefix)},
      {"padding", good + "=="},
      {"plus", good.substr(0, 20) + "+" + good.substr(21)},
      {"slash", good.substr(0, 24) + "/" + good.substr(25)},
      {"space", good + " "},
      {"line break", good.substr(0, 20) + "\n" + good.substr(20)},
      {"trailing bits", good.substr(0, good.size() - 1) + "B"},
      {"length 1 mod 4", good + "A"},
      {"extra member", Link(R"({"v":1,"d":"b!x","i":["A1"],"x":1})")},
      {"v 2", Link(R"({"v":2,"d":"b!x","i":["A1"]})")},
      {"v 1.0", Link(R"({"v":1.0,"d":"b!x","i":["A1"]})")},
      {"v as text", Link(R"({"v":"1","d":"b!x","i":["A1"]})")},
      {"no v", Link(R"({"d":"b!x","i":["A1"]})")},
      {"no items", Link(R"({"v":1,"d":"b!x","i":[]})")},
      {"items absent", Link(R"({"v":1,"d":"b!x"})")},
      {"items null", Link(R"({"v":1,"d":"b!x","i":null})")},
      {"duplicate item", Link(R"({"v":1,"d":"b!x","i":["A1","B2","A1"]})")},
      {"item with a dot", Link(R"({"v":1,"d":"b!x","i":["A.1"]})")},
      {"item with a space", Link(R"({"v":1,"d":"b!x","i":["A 1"]})")},
      {"empty item", Link(R"({"v":1,"d":"b!x","i":[""]})")},
      {"item not text", Link(R"({"v":1,"d":"b!x","i":[1]})")},
      {"drive with a slash", Link(R"({"v":1,"d":"b/x","i":["A1"]})")},
      {"empty drive", Link(R"({"v":1,"d":"","i":["A1"]})")},
      {"drive of 129", Link(R"({"v":1,"d":")" + std::string(129, 'd') + R"(","i":["A1"]})")},
      {"space after a comma", Link(R"({"v":1, "d":"b!x","i":["A1","B2"]})")},
      {"members d, v, i", Link(R"({"d":"b!x","v":1,"i":["A1","B2"]})")},
      {"escaped character", Link(R"({"v":1,"d":"b\u0021x","i":["A1","B2"]})")},
      {"repeated member", Link(R"({"v":1,"d":"b!x","d":"b!x","i":["A1","B2"]})")},
      {"trailing data", Link(R"({"v":1,"d":"b!x","i":["A1","B2"]}x)")},
      {"trailing line feed", Link("{\"v\":1,\"d\":\"b!x\",\"i\":[\"A1\",\"B2\"]}\n")},
      {"array", Link(R"([1,"b!x",["A1"]])")},
      {"not JSON", Link("hello")},
      {"invalid UTF-8", Link("{\"v\":1,\"d\":\"\xff\",\"i\":[\"A1\"]}")},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.link);
    // Stops at the first link that is wrongly accepted, because the next line needs an error to
    // look at; the label tells which case it was.
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(errors::Is(r.error(), ErrInvalidLink)) << c.what;
  }
  auto too_many = encode(Handoff{.drive_id = "b!x", .item_ids = Items(51)});
  EXPECT_FALSE(too_many);
  // Built by hand because encode refuses 51 items. The link stays far below 2000 characters, so
  // its length cannot be the reason for the refusal.
  std::string items51;
  for (const auto& id : Items(51)) items51 += (items51.empty() ? "\"" : ",\"") + id + "\"";
  EXPECT_FALSE(Parse(Link(R"({"v":1,"d":"b!x","i":[)" + items51 + "]}")));
  // Shows that the unaltered link is accepted, so the cases derived from it fail through their
  // alteration.
  EXPECT_TRUE(Parse(good));
}

TEST(Encode, CanonicalPayload) {
  auto p = encode(Handoff{.drive_id = "b!x", .item_ids = {"A1", "B2"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, R"({"v":1,"d":"b!x","i":["A1","B2"]})");
  // A quote in the drive identifier is refused, not escaped.
  EXPECT_FALSE(encode(Handoff{.drive_id = "b\"x", .item_ids = {"A1"}}));
  EXPECT_FALSE(encode(Handoff{.drive_id = "b!x", .item_ids = {"A1", "A1"}}));
}

}  // namespace
}  // namespace kavelo::vidiror
