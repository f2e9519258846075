// Poll cadence decisions of the window-event handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/app.hpp"
#include "lib/run.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/client_slot.hpp"
#include "zt/error/zt_error.hpp"
#include "zt/poller/interval_channel.hpp"

namespace {

using namespace std::chrono_literals;

// The handler never reaches the platform; every operation answers with nothing.
class NullPlatform final : public platform::Platform {
 public:
  std::filesystem::path zt_data_dir() const override { return "/nonexistent"; }
  std::optional<std::uint32_t> zt_service_uid() const override { return std::nullopt; }
  std::filesystem::path user_token_path() const override { return "/nonexistent/token"; }
  std::optional<std::string> discover_token() const override { return std::nullopt; }
  std::uint16_t discover_port() const override { return 9993; }
  bool zerotier_installed() const override { return false; }
  std::pair<bool, bool> service_info() const override { return {false, false}; }
  zt::error::Result<void> service_ctl(platform::ServiceAction) const override { return {}; }
  zt::error::Result<std::string> bootstrap_token() const override { return std::string(); }
  std::filesystem::path local_conf_path() const override { return "/nonexistent/local.conf"; }
  zt::error::Result<std::optional<std::string>> read_local_conf() const override {
    return std::nullopt;
  }
  zt::error::Result<void> write_local_conf_and_restart(std::string_view) const override {
    return {};
  }
  std::filesystem::path config_dir() const override { return "/nonexistent/.config"; }
  bool autostart_enabled() const override { return false; }
  zt::error::Result<void> set_autostart(bool) const override { return {}; }
};

// Counts hide calls so a test can tell whether the handler kept the window by hiding it.
class FakeWindow final : public quellmar::WindowOps {
 public:
  void hide() override { ++hides; }
  int hides = 0;
};

// One handler row: kind and focused go into the event and tray_exists to the handler. The rest are
// expected outcomes; an empty sent means no interval may be sent.
struct Case {
  const char* name;
  shell::WindowEvent::Kind kind;
  bool focused;
  bool tray_exists;
  bool hidden;
  bool prevented;
  std::optional<std::chrono::milliseconds> sent;
};

// Closing with a tray icon hides the window, prevents the close and sends the slow interval.
// Gaining focus sends the fast interval, with or without a tray. Every other row leaves the
// channel untouched.
TEST(WindowEvents, CadenceAndHiding) {
  using K = shell::WindowEvent::Kind;
  const Case cases[] = {
      {"close without tray icon closes", K::closeRequested, false, false, false, false,
       std::nullopt},
      {"close with tray icon hides, slow", K::closeRequested, false, true, true, true, 20000ms},
      {"focus gained, fast", K::focused, true, false, false, false, 3000ms},
      {"focus gained with tray, fast", K::focused, true, true, false, false, 3000ms},
      {"focus lost sends nothing", K::focused, false, true, false, false, std::nullopt},
      {"other events send nothing", K::other, false, true, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row gets a new channel starting at 2000ms, so a send from one row cannot satisfy
    // mark_seen in the next.
    auto [tx, rx] = zt::poller::interval_channel(2000ms);
    // The pair {3000, 20000} sets the intervals the table expects, 3000ms on focus and 20000ms
    // when hidden to the tray.
    commands::App app(std::make_shared<state::AppState>(), std::make_shared<state::ClientSlot>(),
                      std::make_unique<NullPlatform>(), std::move(tx), {3000, 20000});
    FakeWindow window;
    shell::WindowEvent ev;
    ev.kind = c.kind;
    ev.focused = c.focused;
    quellmar::handle_window_event(app, c.tray_exists, window, ev);
    EXPECT_EQ(window.hides, c.hidden ? 1 : 0) << c.name;
    EXPECT_EQ(ev.close_prevented, c.prevented) << c.name;
    // mark_seen is compared with whether an interval was expected, so it must report true exactly
    // when the handler sent one.
    EXPECT_EQ(rx.mark_seen(), c.sent.has_value()) << c.name;
    if (c.sent) {
      EXPECT_EQ(rx.peek(), *c.sent) << c.name;
    }
  }
}

// Without an interval pair, App's focus interval is 2000ms here, the same as the channel's
// starting value, so only mark_seen can detect the sends.
TEST(WindowEvents, RepeatedFocusSendsTheSameIntervalAgain) {
  auto [tx, rx] = zt::poller::interval_channel(2000ms);
  commands::App app(std::make_shared<state::AppState>(), std::make_shared<state::ClientSlot>(),
                    std::make_unique<NullPlatform>(), std::move(tx));
  FakeWindow window;
  for (int i = 0; i < 2; ++i) {
    shell::WindowEvent ev;
    ev.kind = shell::WindowEvent::Kind::focused;
    ev.focused = true;
    // No tray icon; focus handling does not depend on it.
    quellmar::handle_window_event(app, false, window, ev);
    // each send is new, even of an unchanged value, so each focus starts a poll cycle
    EXPECT_TRUE(rx.mark_seen());
    EXPECT_EQ(rx.peek(), 2000ms);
  }
}

}  // namespace
