// The owning text for secrets: no buffer it lets go of still holds the
// secret, however the text got there.
#include <gtest/gtest.h>

#include "engine/free_watch.h"
#include "engine/secret_text.h"

namespace kavelo::engine::enginetest {
namespace {

const std::string kSecret = "#k=Zm9yIHRlc3RzIG9ubHksIG5vdCBhIHJlYWwga2V5IGF0IGFsbA";

TEST(SecretText, NoBufferItLetsGoOfHoldsTheSecret) {
  if (!FreeWatch::Available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"freed",
       [] {
         SecretText t;
         t.Append(kSecret);
       }},
      {"outgrown",
       [] {
         SecretText t;
         t.Append(kSecret);
         t.Append(std::string(500, '.'));  // a larger buffer, the old one goes
         EXPECT_TRUE(t.str().starts_with(kSecret));
       }},
      {"moved",
       [] {
         SecretText a;
         a.Append(kSecret);
         SecretText b(std::move(a));
         EXPECT_EQ(b.str(), kSecret);
         EXPECT_TRUE(a.str().empty());  // NOLINT: the moved-from state is part of the promise
       }},
      {"replaced by a move",
       [] {
         SecretText a, b;
         a.Append(kSecret);
         b.Append("https://example.org/d/id#k=another");
         a = std::move(b);
       }},
      {"released and wiped by its new owner",
       [] {
         SecretText t;
         t.Append(kSecret);
         std::string out = t.Release();
         EXPECT_EQ(out, kSecret);
         EXPECT_TRUE(t.str().empty());
         Wipe(out);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key after "#k=": a string that lets go of its text may zero the
    // first byte and keep the rest.
    std::string needle = kSecret.substr(3);
    FreeWatch watch(needle);
    c.run();
    EXPECT_EQ(watch.Found(), 0);
  }
}

}  // namespace
}  // namespace kavelo::engine::enginetest
