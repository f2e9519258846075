// The desktop's colour preference reaches the windows once per turn of the main loop.
#include <glib.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/core.hpp"

namespace {

// Dispatches whatever is ready on the default main context without blocking. It stops once an
// iteration dispatches nothing.
void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Twenty thousand alternating offers collapse into one apply carrying the last value. The last
// offer is i = 19999, which is odd, so the value is false.
TEST(LatestScheme, AFloodInOneTurnIsAppliedOnceWithTheLastValue) {
  std::vector<bool> applied;
  shell::LatestScheme latest([&applied](bool dark) { applied.push_back(dark); });
  for (int i = 0; i < 20000; ++i) latest.offer(i % 2 == 0);
  EXPECT_TRUE(applied.empty()) << "nothing is applied while the signals are being handled";
  run_pending();
  EXPECT_EQ(applied, std::vector<bool>{false});

  latest.offer(true);
  run_pending();
  latest.offer(false);
  latest.offer(true);
  run_pending();
  EXPECT_EQ(applied, (std::vector<bool>{false, true, true}));
}

// Destroying the LatestScheme before the loop turns keeps its pending apply from ever running.
TEST(LatestScheme, NothingRunsAfterItIsGone) {
  int applied = 0;
  {
    shell::LatestScheme latest([&applied](bool) { ++applied; });
    latest.offer(true);
  }
  run_pending();
  EXPECT_EQ(applied, 0);
}

}  // namespace
