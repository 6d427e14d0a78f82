#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "launch/batcher.h"
#include "launch/parse.h"

namespace kavelo::launch {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

bool Absolute(std::string_view p) { return !p.empty() && p[0] == '/'; }

TEST(Parse, Cases) {
  const std::string nul_path("/a\0b", 4);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::string link;
    Paths paths;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, true, "", {}},
      {"options only", {"--minimized", "-"}, true, "", {}},
      {"link", {"vidiror:abc"}, true, "vidiror:abc", {}},
      {"link in capitals, unchanged", {"VIDIROR:AbC"}, true, "VIDIROR:AbC", {}},
      {"link beside options", {"--x", "Vidiror:q"}, true, "Vidiror:q", {}},
      {"scheme alone is not a link but a relative path", {"vidiror"}, false, "", {}},
      {"bare scheme with colon is a link", {"vidiror:"}, true, "vidiror:", {}},
      {"link and path", {"vidiror:abc", "/tmp/a"}, false, "", {}},
      {"two links", {"vidiror:a", "vidiror:b"}, false, "", {}},
      {"paths in order", {"/b", "/a"}, true, "", {"/b", "/a"}},
      {"same path twice", {"/a", "/b", "/a"}, true, "", {"/a", "/b"}},
      {"relative path fails all", {"/a", "rel/b"}, false, "", {}},
      {"empty argument fails all", {"/a", ""}, false, "", {}},
      {"NUL anywhere fails all", {"/a", nul_path}, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(c.args, Absolute);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(errors::Is(r.error(), ErrInvalidArgs));
      EXPECT_EQ(r.error().Text(), "launch: ongeldige argumenten");
      continue;
    }
    EXPECT_EQ(r->link, c.link);
    EXPECT_EQ(r->paths, c.paths);
  }
}

TEST(Parse, AtMostAThousandPaths) {
  Paths args;
  for (int i = 0; i < 1000; ++i) args.push_back("/f" + std::to_string(i));
  auto ok = Parse(args, Absolute);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->paths.size(), 1000u);
  args.push_back("/f1000");
  EXPECT_FALSE(Parse(args, Absolute).has_value());
  // Options do not count towards the limit.
  args.back() = "--flag";
  EXPECT_TRUE(Parse(args, Absolute).has_value());
}

// A batcher on a clock the test moves.
struct ManualBatch {
  std::chrono::steady_clock::time_point now{};
  std::vector<Paths> batches;
  std::unique_ptr<Batcher> b = Batcher::Manual(
      400ms, [this](Paths p) { batches.push_back(std::move(p)); }, [this] { return now; });
  void Advance(std::chrono::milliseconds d) {
    now += d;
    b->Poll();
  }
};

TEST(Batcher, FiveLaunchesOneBatchAfterTheQuietTime) {
  ManualBatch m;
  for (int i = 0; i < 5; ++i) {
    m.b->Add({"/f" + std::to_string(i)});
    m.Advance(100ms);
  }
  EXPECT_TRUE(m.batches.empty());
  m.Advance(299ms);  // 399 ms after the fifth
  EXPECT_TRUE(m.batches.empty());
  m.Advance(1ms);
  ASSERT_EQ(m.batches.size(), 1u);
  EXPECT_EQ(m.batches[0], (Paths{"/f0", "/f1", "/f2", "/f3", "/f4"}));
  m.Advance(10s);
  EXPECT_EQ(m.batches.size(), 1u);
}

TEST(Batcher, SamePathCloseTogetherOnceApartTwice) {
  ManualBatch m;
  m.b->Add({"/a"});
  m.Advance(100ms);
  m.b->Add({"/a"});
  m.Advance(400ms);
  ASSERT_EQ(m.batches.size(), 1u);
  EXPECT_EQ(m.batches[0], Paths{"/a"});

  m.b->Add({"/a"});
  m.Advance(2s);
  m.b->Add({"/a"});
  m.Advance(2s);
  ASSERT_EQ(m.batches.size(), 3u);
  EXPECT_EQ(m.batches[1], Paths{"/a"});
  EXPECT_EQ(m.batches[2], Paths{"/a"});
}

TEST(Batcher, EmptyAddLeavesTheTimerAlone) {
  ManualBatch m;
  m.b->Add({"/a"});
  m.Advance(300ms);
  m.b->Add({});
  m.Advance(100ms);
  EXPECT_EQ(m.batches.size(), 1u);
}

TEST(Batcher, AThousandPathsGoAtOnce) {
  ManualBatch m;
  Paths many;
  for (int i = 0; i < 999; ++i) many.push_back("/f" + std::to_string(i));
  m.b->Add(many);
  EXPECT_TRUE(m.batches.empty());
  m.b->Add({"/f0", "/last"});  // a duplicate does not count
  ASSERT_EQ(m.batches.size(), 1u);
  EXPECT_EQ(m.batches[0].size(), 1000u);
  EXPECT_EQ(m.batches[0].back(), "/last");
  m.Advance(1s);
  EXPECT_EQ(m.batches.size(), 1u);
}

TEST(Batcher, StopDropsTheBatch) {
  ManualBatch m;
  m.b->Add({"/a"});
  m.b->Stop();
  m.b->Add({"/b"});
  m.Advance(1s);
  EXPECT_TRUE(m.batches.empty());
}

TEST(Batcher, TimerThreadHandsTheBatchOn) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Paths> batches;
  Batcher b(1ms, [&](Paths p) {
    std::lock_guard lock(mu);
    batches.push_back(std::move(p));
    cv.notify_all();
  });
  b.Add({"/a", "/b"});
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return !batches.empty(); });
  EXPECT_EQ(batches[0], (Paths{"/a", "/b"}));
}

TEST(Batcher, NoFlushDropsBatches) {
  std::chrono::steady_clock::time_point now{};
  auto b = Batcher::Manual(1ms, nullptr, [&] { return now; });
  b->Add({"/a"});
  now += 1h;
  b->Poll();  // nothing to call: no crash
}

}  // namespace
}  // namespace kavelo::launch
