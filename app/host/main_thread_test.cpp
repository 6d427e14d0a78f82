#include "host/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kavelo::host {
namespace {

// Work posted from a task runs on the main thread, also while nobody owns
// the main context: between the iterations Close drives by hand, a task
// must not run the toolkit's work itself.
TEST(MainThread, WorkFromATaskWaitsForTheMainThread) {
  MainThread main;
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread task([&] {
    EXPECT_FALSE(main.IsCurrent());
    main.Run([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  task.join();
  EXPECT_FALSE(ran.load()) << "ran on the task's thread";
  for (int i = 0; i < 1000 && !ran; i++) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(ran.load());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThread, WorkOnTheMainThreadRunsAtOnce) {
  MainThread main;
  EXPECT_TRUE(main.IsCurrent());
  bool ran = false;
  main.Run([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kavelo::host
