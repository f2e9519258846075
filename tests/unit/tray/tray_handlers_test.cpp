/*
 * Exercises the tray's menu and click handlers against an AppFixture that records what the shell
 * was asked to do: windows presented, exit statuses, worker tasks spawned, and, through
 * last_send(), whether an interval was sent and which. "open" and a left-button release present
 * the window and send the visible interval, and "quit" exits with status 0. A "net:" id spawns a
 * worker that sends a DELETE for that network through the client and discards the result. Every
 * test builds its own fixture, so all counts start at zero.
 */
#include "tray/handlers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "commands/app.hpp"
#include "fakes/fake_zt_api.hpp"
#include "support/app_fixture.hpp"

namespace {

using test_support::AppFixture;
using tray::TrayIconEvent;

// A 16-hex-digit network id, used both to build "net:" menu ids and the expected "/network/<id>"
// request path.
constexpr const char* kNwid = "a1b2c3d4e5f60718";

TEST(TrayMenu, OpenShowsTheWindowAndSwitchesToTheVisibleInterval) {
  AppFixture f;
  // Two distinct values, so the expected 3000 ms shows that the first of the pair is what "open"
  // sends, not the 2000 ms default.
  f.app->intervals.set({3000, 20000});
  tray::handle_tray_menu(*f.app, f.shell, "open");
  EXPECT_EQ(f.shell.presents, 1);
  EXPECT_EQ(f.last_send(), std::pair(true, std::chrono::milliseconds(3000)));
  EXPECT_TRUE(f.shell.exits.empty());
}

TEST(TrayMenu, QuitEndsWithStatusZero) {
  AppFixture f;
  tray::handle_tray_menu(*f.app, f.shell, "quit");
  EXPECT_EQ(f.shell.exits, std::vector<int>{0});
  EXPECT_EQ(f.shell.presents, 0);
  EXPECT_FALSE(f.last_send().first);
}

TEST(TrayMenu, OtherIdsAreIgnored) {
  // Ids are matched exactly, so a case change, a trailing space, a longer word, "net" without a
  // colon and an upper-case "NET:" prefix all fall through.
  for (const char* id : {"status", "", "Open", "quit ", "opener", "net", "NET:a1b2c3d4e5f60718"}) {
    AppFixture f;
    tray::handle_tray_menu(*f.app, f.shell, id);
    EXPECT_EQ(f.shell.presents, 0) << id;
    EXPECT_TRUE(f.shell.exits.empty()) << id;
    EXPECT_EQ(f.shell.spawned, 0) << id;
    EXPECT_FALSE(f.last_send().first) << id;
  }
}

TEST(TrayMenu, NetworkItemLeavesOnAWorkerAndDropsTheOutcome) {
  AppFixture f;
  fakes::FakeZtApi api;
  api.set("DELETE", std::string("/network/") + kNwid,
          fakes::Reply::json(200, R"({"result":true})"));
  f.platform->token = "tok";
  f.platform->port = api.port();
  ASSERT_TRUE(f.app->init_client());

  // The handler returns once the worker is spawned; wait_idle lets it finish before the fake's
  // request log is read.
  tray::handle_tray_menu(*f.app, f.shell, std::string("net:") + kNwid);
  EXPECT_EQ(f.shell.spawned, 1);
  ASSERT_TRUE(f.shell.wait_idle());
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].path, std::string("/network/") + kNwid);
  // No wake-up of the poller, no window.
  EXPECT_FALSE(f.last_send().first);
  EXPECT_EQ(f.shell.presents, 0);

  // A refusal of the service and a malformed id are dropped alike.
  api.set("DELETE", std::string("/network/") + kNwid, fakes::Reply::json(500, "boom"));
  tray::handle_tray_menu(*f.app, f.shell, std::string("net:") + kNwid);
  tray::handle_tray_menu(*f.app, f.shell, "net:not-an-id");
  ASSERT_TRUE(f.shell.wait_idle());
  // Two, not three: the 500 reply still counts as a request, while "net:not-an-id" never reaches
  // the service.
  EXPECT_EQ(api.request_count(), 2u);
}

TEST(TrayMenu, NetworkItemWithoutClientDoesNothing) {
  AppFixture f;
  tray::handle_tray_menu(*f.app, f.shell, std::string("net:") + kNwid);
  ASSERT_TRUE(f.shell.wait_idle());
  // Without init_client there is no client, and the platform is never called.
  EXPECT_EQ(f.platform->calls, 0);
  EXPECT_FALSE(f.last_send().first);
}

TEST(TrayClick, OnlyALeftButtonReleaseShowsTheWindow) {
  using T = TrayIconEvent::Type;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;
  // Only the first case, a click with the left button released, is expected to present the window
  // and send an interval.
  const std::pair<TrayIconEvent, bool> cases[] = {
      {{T::click, B::left, S::up}, true},   {{T::click, B::left, S::down}, false},
      {{T::click, B::right, S::up}, false}, {{T::click, B::middle, S::up}, false},
      {{T::click, B::other, S::up}, false}, {{T::doubleClick, B::left, S::up}, false},
      {{T::enter, B::left, S::up}, false},  {{T::move, B::left, S::up}, false},
      {{T::leave, B::left, S::up}, false},
  };
  for (const auto& [event, shows] : cases) {
    AppFixture f;
    tray::handle_tray_click(*f.app, f.shell, event);
    EXPECT_EQ(f.shell.presents, shows ? 1 : 0);
    EXPECT_EQ(f.last_send().first, shows);
  }
}

TEST(TrayClick, RepeatedClicksSendTheVisibleIntervalEachTime) {
  AppFixture f;
  for (int i = 0; i < 2; ++i) {
    // A value-initialised event must present the window, so the event's default members have to
    // act as a left-button release click.
    tray::handle_tray_click(*f.app, f.shell, {});
    // The fixture's default visible interval is 2000 ms, and it is sent again on every click, not
    // only the first.
    EXPECT_EQ(f.last_send(), std::pair(true, std::chrono::milliseconds(2000))) << i;
  }
  EXPECT_EQ(f.shell.presents, 2);
}

}  // namespace
