// Which token a later launch's platform data bring for presenting the window.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/core.hpp"

namespace {

// g_variant_builder_add sinks a floating value, so the cases pass fresh g_variant_new_* results
// and never unref them.
struct Entry {
  const char* key;
  GVariant* value;  // floating
};

glib::Variant platform_data(const std::vector<Entry>& entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& e : entries) g_variant_builder_add(&b, "{sv}", e.key, e.value);
  // g_variant_builder_end returns a floating variant; ref_sink turns it into a full reference held
  // by the returned Variant.
  return glib::Variant(g_variant_ref_sink(g_variant_builder_end(&b)));
}

GVariant* text(const std::string& s) {
  return g_variant_new_string(s.c_str());
}

TEST(ActivationToken, TheLaunchersTokenForTheDisplayInUse) {
  // A token of exactly kTokenCap characters is accepted, and one character more is rejected.
  const std::string long_enough(shell::kTokenCap, 'a');
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool wayland;
    std::optional<std::string> expected;
  };
  // On Wayland the activation-token wins and desktop-startup-id is the fallback. On X11 only
  // desktop-startup-id counts. A token that is empty, over the cap, not ASCII, holds a space or a
  // control character, or is not a string yields nothing from that key.
  const Case cases[] = {
      {"Wayland prefers the activation token",
       {{"desktop-startup-id", text("sid_TIME42")}, {"activation-token", text("tok-1")}},
       true,
       "tok-1"},
      {"X11 takes the startup identifier only",
       {{"activation-token", text("tok-1")}, {"desktop-startup-id", text("sid_TIME42")}},
       false,
       "sid_TIME42"},
      {"X11 without a startup identifier", {{"activation-token", text("tok-1")}}, false, {}},
      {"Wayland with a startup identifier only",
       {{"desktop-startup-id", text("sid_TIME42")}},
       true,
       "sid_TIME42"},
      {"nothing", {}, true, {}},
      {"other keys", {{"cwd", text("/tmp")}}, true, {}},
      {"a token of another type", {{"activation-token", g_variant_new_uint32(7)}}, true, {}},
      {"an unacceptable token gives way to the startup identifier",
       {{"activation-token", text("has space")}, {"desktop-startup-id", text("sid")}},
       true,
       "sid"},
      {"empty", {{"activation-token", text("")}}, true, {}},
      {"a control character", {{"activation-token", text("tok\n1")}}, true, {}},
      {"not ASCII", {{"activation-token", text("tök")}}, true, {}},
      {"as long as taken", {{"activation-token", text(long_enough)}}, true, long_enough},
      {"longer", {{"activation-token", text(long_enough + "a")}}, true, {}},
  };
  for (const auto& c : cases) {
    const auto data = platform_data(c.entries);
    EXPECT_EQ(shell::activation_token(data.get(), c.wayland), c.expected) << c.what;
  }
}

TEST(ActivationToken, PlatformDataOfAnotherTypeBringsNone) {
  // Platform data that is not a dictionary, or null, gives nullopt instead of failing.
  const glib::Variant wrong(g_variant_ref_sink(g_variant_new_string("activation-token")));
  EXPECT_EQ(shell::activation_token(wrong.get(), true), std::nullopt);
  EXPECT_EQ(shell::activation_token(nullptr, true), std::nullopt);
}

}  // namespace
