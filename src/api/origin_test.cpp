/*
 * Runs Origin over a table of addresses and checks each for the exact normalised text or for
 * refusal.
 */
#include "api/origin.h"

#include <gtest/gtest.h>

namespace kavelo::api {
namespace {

TEST(Origin, NormalisesOrRefuses) {
  struct Case {
    std::string in;
    std::string want;  // empty: refused
  };
  std::vector<Case> cases = {
      {"  HTTPS://Box.Example.ORG/ \n", "https://box.example.org"},
      {"https://box.example.org", "https://box.example.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://box.example.org:8443/", "https://box.example.org:8443"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://box.example.org/api", ""},
      {"https://box.example.org//", ""},
      {"https://user@box.example.org", ""},
      {"https://user:pw@box.example.org", ""},
      {"ftp://box.example.org", ""},
      {"box.example.org", ""},
      {"https:box.example.org", ""},
      {"https://box.example.org/?x=1", ""},
      {"https://box.example.org?", ""},
      {"https://box.example.org#frag", ""},
      {"https://", ""},
      {"https://:8443", ""},
      {"https://box.example.org:", ""},
      {"https://box.example.org:99999", ""},
      {"https://box.example.org:84a3", ""},
      {"https://box example.org", ""},
      {"https://[::1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = Origin(c.in);
    // Empty can serve as the mark for refusal, since a successful result holds at least a scheme
    // and "://".
    if (c.want.empty()) {
      // The message reads *got, which is evaluated only when the assertion fails, so when there is
      // a value.
      ASSERT_FALSE(got) << c.in << " gave " << *got;
      // Checks identity as well as text, because callers compare with ErrInvalidOrigin itself.
      EXPECT_EQ(got.error(), ErrInvalidOrigin);
      EXPECT_EQ(got.error().Text(), "api: ongeldig adres van de server");
    } else {
      // ASSERT, not EXPECT: the next line reads the value and must not run without one.
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace kavelo::api
