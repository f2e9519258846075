// The shell's decisions about painting and page restarts: which GL renderers are software ones, and
// how often a page may come back after its web process ended.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "shell/gl_probe.hpp"
#include "shell/restart_budget.hpp"

namespace {

TEST(SoftwareRenderer, MesaRasterisersAreSoftwareAndRealGpusAreNot) {
  const std::pair<const char*, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 560 Series (polaris11, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"virgl (Mesa Intel(R) Xe Graphics)", false},
      {"", false},
  };
  for (const auto& [renderer, software] : cases) {
    EXPECT_EQ(shell::is_software_renderer(renderer), software) << renderer;
  }
}

TEST(RestartBudget, GrantsTheLimitWithinTheSpanAndAgainOnceOldRestartsAge) {
  using namespace std::chrono_literals;
  shell::RestartBudget budget(3, 60s);
  const auto t0 = shell::RestartBudget::Clock::time_point{} + 1000s;
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 1s));
  EXPECT_TRUE(budget.take(t0 + 2s));
  // A fourth within the minute is refused, and a refusal is not counted.
  EXPECT_FALSE(budget.take(t0 + 30s));
  EXPECT_FALSE(budget.take(t0 + 59s));
  // Once the first restart is a minute old one more fits, then none until the next ages.
  EXPECT_TRUE(budget.take(t0 + 60s));
  EXPECT_FALSE(budget.take(t0 + 60s));
  EXPECT_TRUE(budget.take(t0 + 61s));
  // Far later the whole budget is back.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take(t0 + 3600s)) << i;
  EXPECT_FALSE(budget.take(t0 + 3600s));
}

}  // namespace
