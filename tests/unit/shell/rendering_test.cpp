// The shell's decisions about painting and page restarts: which GL renderers are software ones, how
// the GL probe reaches a context, and how often a page may come back after its web process ended.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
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

// The probe's way to a current context, from what a display offers. The first rows are the lists
// Mesa 22.3 gives on its Wayland and X11 platforms (llvmpipe), where Wayland has no pbuffer config.
TEST(GlProbePlan, ContextWithoutSurfaceWhereOfferedAndPbufferOtherwise) {
  // Without EGL_ANGLE_sync_control_rate, the X11 list is the Wayland one.
  const std::string mesa_wayland =
      "EGL_EXT_create_context_robustness EGL_KHR_cl_event2 EGL_KHR_config_attribs "
      "EGL_KHR_context_flush_control EGL_KHR_create_context EGL_KHR_create_context_no_error "
      "EGL_KHR_fence_sync EGL_KHR_get_all_proc_addresses EGL_KHR_gl_colorspace "
      "EGL_KHR_gl_renderbuffer_image EGL_KHR_gl_texture_2D_image EGL_KHR_gl_texture_3D_image "
      "EGL_KHR_gl_texture_cubemap_image EGL_KHR_image_base EGL_KHR_no_config_context "
      "EGL_KHR_reusable_sync EGL_KHR_surfaceless_context EGL_EXT_pixel_format_float "
      "EGL_KHR_wait_sync EGL_MESA_configless_context EGL_MESA_drm_image EGL_MESA_query_driver ";
  const std::string mesa_x11 = "EGL_ANGLE_sync_control_rate " + mesa_wayland;
  const struct {
    const char* name;
    std::string extensions;
    shell::ProbePlan plan;
  } cases[] = {
      {"Mesa on Wayland", mesa_wayland, {.surfaceless = true, .configless = true}},
      {"Mesa on X11", mesa_x11, {.surfaceless = true, .configless = true}},
      {"surfaceless only",
       "EGL_KHR_create_context EGL_KHR_surfaceless_context",
       {.surfaceless = true, .configless = false}},
      // Without a surfaceless context the pbuffer needs a config, offered or not.
      {"no-config only", "EGL_KHR_no_config_context", {}},
      {"Mesa's own configless name is not the standard one",
       "EGL_MESA_configless_context EGL_KHR_surfaceless_context",
       {.surfaceless = true}},
      {"a longer name is not the extension",
       "EGL_KHR_surfaceless_context_x EGL_KHR_no_config_contexts",
       {}},
      {"a name ending in the extension is not it", "XEGL_KHR_surfaceless_context", {}},
      {"the extension after a longer one of its prefix",
       "EGL_KHR_surfaceless_context2 EGL_KHR_surfaceless_context",
       {.surfaceless = true}},
      {"nothing offered", "", {}},
  };
  for (const auto& c : cases) {
    const shell::ProbePlan plan = shell::plan_probe(c.extensions);
    EXPECT_EQ(plan.surfaceless, c.plan.surfaceless) << c.name;
    EXPECT_EQ(plan.configless, c.plan.configless) << c.name;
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
