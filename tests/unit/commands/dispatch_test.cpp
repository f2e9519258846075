/*
 * Drives commands::dispatch_command through AppFixture, which joins a real App and poll channel to
 * a FakePlatform and a FakeShell. Each test checks where an answer arrives: on the calling thread,
 * or later from a task spawned on the shell's pool. It also checks the reply or refusal text that
 * comes back, and which platform calls, shell operations and poll-interval sends the command
 * caused. Table-driven tests build a fresh fixture per row, so the fakes' counters start at zero.
 * The later tests cover the command bodies: interval clamping, service actions, the notification
 * and lifecycle files, and building a client from a discovered token.
 */
#include "commands/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "lifecycle/lifecycle.hpp"
#include "notifier/notification.hpp"
#include "notifier/prefs.hpp"
#include "platform/platform.hpp"
#include "state/client_slot.hpp"
#include "support/app_fixture.hpp"
#include "support/files.hpp"
#include "zt/client/zt_client.hpp"
#include "zt/error/zt_error.hpp"

namespace {

namespace fs = std::filesystem;
using commands::Reply;
using test_support::AppFixture;
using test_support::TempDir;
using testing::HasSubstr;

// The reply of every command that needs a client while the slot is empty; it matches the payload
// require_client gives in the Client tests below.
constexpr const char* kNotConfigured =
    R"({"kind":"serviceUnreachable","message":"ZeroTier service unreachable: not configured"})";
// Node settings in named-field form, with the same values as kDefaultNodeSettings, so
// apply_node_settings accepts them.
constexpr const char* kNodeSettingsArg =
    R"({"settings":{"primaryPort":9993,"secondaryEnabled":false,"secondaryPort":0,"tertiaryPort":0,)"
    R"("portMappingEnabled":true,"allowTcpFallbackRelay":true,"forceTcpRelay":false}})";

// answered means the callback ran on the calling thread before dispatch_command returned and
// nothing was spawned; pending means exactly one task was spawned on the shell and the answer came
// from it.
enum class Expect { answered, pending };

struct GoodCase {
  const char* name;
  const char* args;
  Expect where;
  Reply reply;
};

// Every command once with good arguments, against an empty client slot and a scripted platform.
TEST(Dispatch, EveryCommandWithGoodArguments) {
  // Rows must follow the dispatcher's table order. tray_host_available gives true because the test
  // sets shell.host. The lifecycle array [true] switches login on, which forces the other two on.
  // The "unused" key shows extra keys are ignored. bootstrap_token gives true because the fake's
  // bootstrap makes the token discoverable. wizard_status takes installed and running from the
  // fake's service_info and finds no token.
  const GoodCase cases[] = {
      {"get_snapshot",
       "{}",
       Expect::answered,
       {true,
        R"({"status":null,"networks":[],"peers":[],"conn":{"kind":"notConfigured"},"lastOkMs":null})"}},
      {"service_ctl", R"({"action":"restart"})", Expect::pending, {true, "null"}},
      {"tray_host_available", "{}", Expect::answered, {true, "true"}},
      {"get_notification_prefs",
       "{}",
       Expect::answered,
       {true, R"({"enabled":true,"nodeUpDown":true,"networkJoinedLeft":true,"accessDenied":true,)"
              R"("relayWarnings":true,"networkSettingsChanged":true,"ipAddressChanged":true})"}},
      {"set_notification_prefs",
       R"({"prefs":{"enabled":false}})",
       Expect::answered,
       {true, "null"}},
      {"get_lifecycle_settings",
       "{}",
       Expect::answered,
       {true, R"({"startOnLogin":false,"startHidden":false,"showTray":false})"}},
      {"set_lifecycle_settings",
       R"({"settings":[true]})",
       Expect::answered,
       {true, R"({"startOnLogin":true,"startHidden":true,"showTray":true})"}},
      {"apply_node_settings", kNodeSettingsArg, Expect::pending, {true, "null"}},
      {"get_node_settings", "{}", Expect::pending, {false, kNotConfigured}},
      {"set_poll_intervals",
       R"({"visibleMs":3000,"hiddenMs":20000})",
       Expect::answered,
       {true, "null"}},
      {"set_poll_fast", R"({"fast":false,"unused":[1,2]})", Expect::answered, {true, "null"}},
      {"bootstrap_token", "{}", Expect::pending, {true, "true"}},
      {"wizard_status",
       "{}",
       Expect::pending,
       {true,
        R"({"installed":true,"serviceRunning":true,"tokenFound":false,"nodeReachable":false})"}},
      {"join_network", R"({"nwid":"a1b2c3d4e5f60718"})", Expect::pending, {false, kNotConfigured}},
      {"leave_network", R"({"nwid":"a1b2c3d4e5f60718"})", Expect::pending, {false, kNotConfigured}},
      {"set_network_setting",
       R"({"nwid":"a1b2c3d4e5f60718","setting":"allowDNS","value":true})",
       Expect::pending,
       {false, kNotConfigured}},
      {"list_moons", "{}", Expect::pending, {false, kNotConfigured}},
      {"orbit_moon", R"({"seed":"deadbeef00"})", Expect::pending, {false, kNotConfigured}},
      {"deorbit_moon",
       R"({"worldId":"000000deadbeef00"})",
       Expect::pending,
       {false, kNotConfigured}},
  };
  // A command added to the table fails this check until it gets a row here.
  ASSERT_EQ(std::size(cases), commands::command_table().size());

  std::set<std::string> seen;
  for (const auto& c : cases) {
    // Each row gets its own scratch config directory, so the settings commands write their files
    // there and rows never see each other's files.
    TempDir dir;
    AppFixture f;
    f.platform->config = dir.path();
    f.shell.host = true;
    seen.insert(c.name);

    const auto call = f.call(c.name, nlohmann::json::parse(c.args));
    EXPECT_TRUE(call.handled) << c.name;
    if (c.where == Expect::answered) {
      EXPECT_TRUE(call.answered_in_call) << c.name;
      // spawned counts the fake's spawn calls, so 0 proves the body ran inline.
      EXPECT_EQ(f.shell.spawned, 0) << c.name;
    } else {
      EXPECT_FALSE(call.answered_in_call) << c.name;
      EXPECT_EQ(f.shell.spawned, 1) << c.name;
    }
    // f.call waits up to 10 s for a pending answer, so a missing reply means a refusal or a
    // timeout.
    ASSERT_TRUE(call.reply.has_value()) << c.name;
    EXPECT_EQ(*call.reply, c.reply) << c.name << ": " << call.reply->json;
  }
  // The table of the dispatcher holds exactly these names, in this order.
  std::size_t i = 0;
  // Runs::interface marks a command answered on the calling thread; any other value must be one
  // that spawns.
  for (const auto& info : commands::command_table()) {
    EXPECT_EQ(info.name, cases[i++].name);
    EXPECT_EQ(info.runs != commands::Runs::interface, cases[i - 1].where == Expect::pending)
        << info.name;
  }
  // Catches a row name given twice, which the size check alone would let through.
  EXPECT_EQ(seen.size(), std::size(cases)) << "every name appears once";
}

// The three commands that run an elevated program leave the interface thread at once, and the
// programs run one at a time in the order of the calls: the second waits while the first's
// (possibly long) password prompt is open, and a queued one still runs after the others.
TEST(Dispatch, ElevatedCommandsRunOnAWorkerOneAtATime) {
  TempDir dir;
  AppFixture f;
  f.platform->config = dir.path();
  // An empty object lets apply_node_settings read local.conf and reach its elevated write.
  f.platform->local_conf = std::optional<std::string>("{}");
  std::promise<void> release;
  // Shared so the hook, running on a pool thread, can wait on it while the test keeps the promise.
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> started;
  int inside = 0;
  int most_inside = 0;
  // Records when each elevated operation starts and the most running at once. Only service_ctl
  // blocks, standing for an open password prompt, until the test releases it. The shell's pool has
  // two threads, so a peak of 1 shows the waiting comes from the commands themselves and not from
  // a pool too small to overlap them.
  f.platform->elevated_hook = [&](std::string_view name) {
    {
      std::lock_guard lock(mu);
      started.emplace_back(name);
      most_inside = std::max(most_inside, ++inside);
    }
    if (name == "service_ctl") released.wait();  // the first prompt stays open
    std::lock_guard lock(mu);
    --inside;
  };

  std::vector<std::future<Reply>> replies;
  const std::pair<const char*, const char*> calls[] = {
      {"service_ctl", R"({"action":"start"})"},
      {"bootstrap_token", "{}"},
      {"apply_node_settings", kNodeSettingsArg},
  };
  // Each callback takes the Reply out of the answer; std::get throws if a refusal arrives instead.
  for (const auto& [name, args] : calls) {
    auto promise = std::make_shared<std::promise<Reply>>();
    replies.push_back(promise->get_future());
    const bool handled = commands::dispatch_command(
        *f.app, f.shell, name, nlohmann::json::parse(args),
        [promise](commands::Answer a) { promise->set_value(std::get<Reply>(std::move(a))); });
    EXPECT_TRUE(handled) << name;
  }
  // Every call returned; once the first program runs, nothing else starts while it does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 5 ms until the first operation starts or 10 s pass.
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (!started.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(mu);
    // At that moment only the first has started; the other two, though handed to the pool, have
    // not reached the platform.
    EXPECT_EQ(started, std::vector<std::string>{"service_ctl"});
  }
  // Opening the gate lets service_ctl finish; each reply then gets 10 s of its own and must be ok.
  release.set_value();
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(r.get().ok);
  }
  // Once every task has ended, `started` is read without the lock; it shows the call order, with
  // the local.conf write last.
  ASSERT_TRUE(f.shell.wait_idle());
  EXPECT_EQ(started,
            (std::vector<std::string>{"service_ctl", "bootstrap_token", "write_local_conf"}));
  EXPECT_EQ(most_inside, 1);
}

// `argument` is the name the refusal must quote in backticks.
struct RefusedCase {
  const char* name;
  const char* args;
  const char* argument;  // named in the message
};

// A refusal arrives as plain text before anything runs: no platform call, no shell operation, no
// poll interval sent, no task started.
TEST(Dispatch, RefusesBadArgumentsBeforeTheBodyRuns) {
  // Covers missing arguments, wrong JSON types, fractions, negatives and numbers given as strings.
  // 1e4 is refused though it is whole, and 18446744073709551616 is one past the largest 64-bit
  // unsigned value. Argument lists that are not an object are refused too. Notification prefs take
  // at most seven positional values and lifecycle settings at most three. Node settings need all
  // seven fields in either form, and a primary port that fits 16 bits.
  const RefusedCase cases[] = {
      {"service_ctl", "{}", "action"},
      {"service_ctl", R"({"action":5})", "action"},
      {"service_ctl", "[]", "action"},
      {"set_poll_intervals", R"({"visibleMs":1500.5,"hiddenMs":5000})", "visibleMs"},
      {"set_poll_intervals", R"({"visibleMs":-1,"hiddenMs":5000})", "visibleMs"},
      {"set_poll_intervals", R"({"visibleMs":"1000","hiddenMs":5000})", "visibleMs"},
      {"set_poll_intervals", R"({"visibleMs":1000})", "hiddenMs"},
      {"set_poll_intervals", R"({"visibleMs":1000,"hiddenMs":1e4})", "hiddenMs"},
      {"set_poll_intervals", R"({"visibleMs":1000,"hiddenMs":18446744073709551616})", "hiddenMs"},
      {"set_poll_fast", R"({"fast":"true"})", "fast"},
      {"set_poll_fast", R"({"fast":null})", "fast"},
      {"set_notification_prefs", R"({"prefs":"on"})", "prefs"},
      {"set_notification_prefs", R"({"prefs":[true,true,true,true,true,true,true,true]})", "prefs"},
      {"set_lifecycle_settings", R"({"settings":[true,true,true,true]})", "settings"},
      {"set_lifecycle_settings", R"({"settings":{"startHidden":"yes"}})", "settings"},
      {"set_lifecycle_settings", "{}", "settings"},
      {"apply_node_settings",
       R"({"settings":{"primaryPort":70000,"secondaryEnabled":false,"secondaryPort":0,)"
       R"("tertiaryPort":0,"portMappingEnabled":true,"allowTcpFallbackRelay":true,"forceTcpRelay":false}})",
       "settings"},
      {"apply_node_settings",
       R"({"settings":{"primaryPort":9993,"secondaryEnabled":false,"secondaryPort":0,)"
       R"("tertiaryPort":0,"portMappingEnabled":true,"allowTcpFallbackRelay":true}})",
       "settings"},
      {"apply_node_settings", R"({"settings":[9993,false,0,0,true,true]})", "settings"},
      {"apply_node_settings", R"({"settings":[9993,false,0,0,true,true,false,true]})", "settings"},
      {"join_network", R"({"nwid":1234})", "nwid"},
      {"leave_network", "{}", "nwid"},
      {"set_network_setting", R"({"nwid":"a1b2c3d4e5f60718","setting":"allowDNS"})", "value"},
      {"set_network_setting", R"({"nwid":"a1b2c3d4e5f60718","setting":true,"value":true})",
       "setting"},
      {"orbit_moon", "{}", "seed"},
      {"deorbit_moon", R"({"worldId":null})", "worldId"},
  };
  for (const auto& c : cases) {
    AppFixture f;
    // Counted after the fixture is built, so platform calls made while building the App are not
    // charged to the refusal.
    const int calls_before = f.platform->calls;
    const auto call = f.call(c.name, nlohmann::json::parse(c.args));
    ASSERT_TRUE(call.refusal.has_value()) << c.name << " " << c.args;
    EXPECT_TRUE(call.answered_in_call) << c.name << " " << c.args;
    EXPECT_THAT(*call.refusal, HasSubstr(c.name)) << c.args;
    EXPECT_THAT(*call.refusal, HasSubstr(std::string("`") + c.argument + "`")) << c.args;
    EXPECT_EQ(f.platform->calls, calls_before) << c.name << " " << c.args;
    EXPECT_EQ(f.shell.spawned, 0);
    EXPECT_TRUE(f.shell.tray_enabled_calls.empty());
    // No poll interval was sent, and the stored intervals are still the defaults.
    EXPECT_FALSE(f.last_send().first) << c.name << " sent a poll interval";
    EXPECT_EQ(f.app->intervals.get(), commands::PollIntervals::Values{}) << c.name;
  }
}

// Exact text for a missing argument. For a bad value the refusal quotes the value as given, and
// for an out-of-range port it also names the 16-bit target type.
TEST(Dispatch, RefusalTextSaysWhatWasWrong) {
  AppFixture f;
  auto missing = f.call("set_poll_intervals", {{"visibleMs", 1000}}).refusal.value();
  EXPECT_EQ(missing, "command set_poll_intervals is missing its argument `hiddenMs`");

  auto fraction =
      f.call("set_poll_intervals", nlohmann::json::parse(R"({"visibleMs":1500.5,"hiddenMs":1})"))
          .refusal.value();
  EXPECT_THAT(fraction, HasSubstr("invalid argument `visibleMs` of command set_poll_intervals: "));
  EXPECT_THAT(fraction, HasSubstr("1500.5"));

  auto port = f.call("apply_node_settings",
                     nlohmann::json::parse(R"({"settings":[70000,false,0,0,true,true,false]})"))
                  .refusal.value();
  EXPECT_THAT(port, HasSubstr("70000"));
  EXPECT_THAT(port, HasSubstr("u16"));
}

// Names are matched exactly: changed case, surrounding spaces, a trailing newline, plural or
// singular forms and the empty name all miss. Such a call reports false and never calls back, and
// it touches neither platform nor shell.
TEST(Dispatch, UnknownNamesAreNotHandled) {
  for (const char* name : {"Get_snapshot", "GET_SNAPSHOT", "get_snapshot ", " get_snapshot",
                           "get_snapshots", "list_moon", "", "tray_host_available\n"}) {
    AppFixture f;
    bool completed = false;
    const bool handled = commands::dispatch_command(*f.app, f.shell, name, nlohmann::json::object(),
                                                    [&](commands::Answer) { completed = true; });
    EXPECT_FALSE(handled) << '"' << name << '"';
    EXPECT_EQ(f.platform->calls, 0);
    EXPECT_EQ(f.shell.host_checks, 0);
    EXPECT_EQ(f.shell.spawned, 0);
    EXPECT_FALSE(completed);
  }
}

// The requested visible and hidden milliseconds and the values expected after clamping.
struct IntervalCase {
  std::uint64_t visible;
  std::uint64_t hidden;
  commands::PollIntervals::Values stored;
};

// Visible is clamped to 1000..60000 ms and hidden to 5000..300000 ms, each on its own: 999/4999
// become 1000/5000, and the largest 64-bit value becomes 60000 while a hidden 7000 stays.
TEST(PollIntervals, ClampedStoredAndVisibleSentEveryTime) {
  const IntervalCase cases[] = {
      {0, 0, {1000, 5000}},       {1000000000000, 1000000000000, {60000, 300000}},
      {1000, 5000, {1000, 5000}}, {60000, 300000, {60000, 300000}},
      {999, 4999, {1000, 5000}},  {18446744073709551615ull, 7000, {60000, 7000}},
  };
  for (const auto& c : cases) {
    AppFixture f;
    // Hidden to the tray first: the visible interval is sent all the same.
    f.app->apply_poll_mode(false);
    // This look also clears the changed mark, so the send checked below can only come from
    // set_poll_intervals.
    ASSERT_EQ(f.last_send(), std::pair(true, std::chrono::milliseconds(15000)));

    const auto call =
        f.call("set_poll_intervals", {{"visibleMs", c.visible}, {"hiddenMs", c.hidden}});
    EXPECT_EQ(call.reply, (Reply{true, "null"}));
    EXPECT_EQ(f.app->intervals.get(), c.stored) << c.visible << "/" << c.hidden;
    // The send is the newly stored visible value, not a hidden one.
    EXPECT_EQ(f.last_send(), std::pair(true, std::chrono::milliseconds(c.stored.visible_ms)));
  }
}

TEST(PollIntervals, SetPollFastSendsEvenAnUnchangedValue) {
  AppFixture f;
  // Twice with the same value: each call sends 2000 ms anew, as the changed mark shows.
  for (int i = 0; i < 2; ++i) {
    f.call("set_poll_fast", {{"fast", true}});
    EXPECT_EQ(f.last_send(), std::pair(true, std::chrono::milliseconds(2000))) << i;
  }
  f.call("set_poll_fast", {{"fast", false}});
  EXPECT_EQ(f.last_send(), std::pair(true, std::chrono::milliseconds(15000)));
  // Nothing was sent since the previous look, so the mark stays clear.
  EXPECT_FALSE(f.last_send().first);
}

TEST(ServiceCtl, ActionsAreMatchedExactly) {
  // Changed case, spaces and unknown words still form a valid string argument, so dispatch accepts
  // them and the body answers invalidInput without calling the platform.
  for (const char* text : {"Start", " start", "", "start ", "reload"}) {
    AppFixture f;
    auto reply = f.call("service_ctl", {{"action", text}}).reply;
    ASSERT_TRUE(reply);
    EXPECT_EQ(
        *reply,
        (Reply{false,
               std::string(R"({"kind":"invalidInput","message":"invalid input: unknown action: )") +
                   text + "\"}"}));
    EXPECT_TRUE(f.platform->service_ctl_calls.empty());
  }

  AppFixture f;
  // f.call waits for each answer, so the actions reach the platform one per call, in call order.
  for (const char* text : {"start", "stop", "restart"}) f.call("service_ctl", {{"action", text}});
  EXPECT_EQ(f.platform->service_ctl_calls,
            (std::vector{platform::ServiceAction::start, platform::ServiceAction::stop,
                         platform::ServiceAction::restart}));

  // The platform's error becomes a failed reply with its kind and message unchanged.
  f.platform->service_ctl_result = std::unexpected(zt::error::ZtError::elevation_denied());
  EXPECT_EQ(f.call("service_ctl", {{"action", "stop"}}).reply,
            (Reply{false, R"({"kind":"elevationDenied","message":"elevation denied by user"})"}));
}

TEST(NotificationPrefs, FileFirstThenStateAndReadBackFromTheFile) {
  TempDir dir;
  AppFixture f;
  f.platform->config = dir.path();
  // The prefs live under "quellmar" in the platform's config directory.
  const fs::path file = dir.path() / "quellmar" / "notifications.json";
  EXPECT_EQ(f.app->notification_prefs_file(), file);

  // Positional form: enabled off, nodeUpDown on, the rest at their defaults; both the file and the
  // switches in force take the new values.
  ASSERT_EQ(f.call("set_notification_prefs", {{"prefs", {false, true}}}).reply,
            (Reply{true, "null"}));
  notifier::NotificationPrefs expected;
  expected.enabled = false;
  EXPECT_EQ(f.app->app_state->notif_prefs(), expected);
  EXPECT_EQ(notifier::read_notification_prefs(file), expected);

  // The getter reports the file, not the switches in force.
  fs::remove(file);
  // With the file gone, the getter gives the defaults while the switches in force stay as set.
  EXPECT_EQ(f.call("get_notification_prefs").reply->json,
            notifier::to_json(notifier::NotificationPrefs{}));
  EXPECT_EQ(f.app->app_state->notif_prefs(), expected);

  // A failed write leaves the switches in force alone.
  std::ofstream(dir.path() / "blocker") << "file";
  // A regular file standing in for the config directory makes creating the prefs directory fail,
  // so the write returns platformIo.
  f.platform->config = dir.path() / "blocker";
  auto failed = f.call("set_notification_prefs", {{"prefs", {{"nodeUpDown", false}}}}).reply;
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_THAT(failed->json, HasSubstr(R"("kind":"platformIo")"));
  EXPECT_EQ(f.app->app_state->notif_prefs(), expected);
}

struct LifecycleCase {
  const char* name;
  const char* stored;  // file content before, nullptr for none
  const char* request;
  const char* reply;
  bool tray;
};

// The rows show the normalising. Switching login on from off forces hidden and tray on, but with
// login already stored on, both can be turned off. Hidden without the tray is dropped. Keys left
// out of the object form come out off in these rows, each of which starts with no file. The file
// is written first, then autostart is set to the stored login switch, then the tray to showTray,
// each once.
TEST(LifecycleCommand, StoresNormalisedThenAutostartThenTray) {
  const LifecycleCase cases[] = {
      {"all on from nothing", nullptr, "[true,true,true]",
       R"({"startOnLogin":true,"startHidden":true,"showTray":true})", true},
      {"login switched on forces both", nullptr, R"({"startOnLogin":true})",
       R"({"startOnLogin":true,"startHidden":true,"showTray":true})", true},
      {"login stays on, rest off", R"({"startOnLogin":true,"startHidden":true,"showTray":true})",
       R"({"startOnLogin":true,"startHidden":false,"showTray":false})",
       R"({"startOnLogin":true,"startHidden":false,"showTray":false})", false},
      {"hidden needs the tray", nullptr, R"({"startHidden":true})",
       R"({"startOnLogin":false,"startHidden":false,"showTray":false})", false},
      {"hidden with tray", nullptr, R"({"startHidden":true,"showTray":true})",
       R"({"startOnLogin":false,"startHidden":true,"showTray":true})", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    AppFixture f;
    f.platform->config = dir.path();
    const fs::path file = dir.path() / "quellmar" / "lifecycle.json";
    EXPECT_EQ(f.app->lifecycle_file(), file);
    if (c.stored) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << c.stored;
    }
    auto reply = f.call("set_lifecycle_settings", {{"settings", nlohmann::json::parse(c.request)}});
    ASSERT_TRUE(reply.reply) << c.name;
    EXPECT_EQ(*reply.reply, (Reply{true, c.reply})) << c.name;
    // The stored file, parsed back, must hold the same normalised settings as the reply.
    const auto stored = lifecycle::parse(test_support::read_file(file));
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(lifecycle::to_json(*stored), c.reply) << c.name;
    EXPECT_EQ(f.platform->autostart_calls, std::vector<bool>{stored->startOnLogin}) << c.name;
    EXPECT_EQ(f.shell.tray_enabled_calls, std::vector<bool>{c.tray}) << c.name;
    EXPECT_EQ(f.call("get_lifecycle_settings").reply->json, c.reply) << c.name;
  }
}

// The steps run as write, autostart, tray; a failure ends the command with its error and leaves
// the later steps undone.
TEST(LifecycleCommand, StopsAtTheFirstFailure) {
  TempDir dir;
  {
    // Unwritable configuration directory: nothing after the write runs.
    AppFixture f;
    std::ofstream(dir.path() / "blocker") << "file";
    // The config path is a regular file, so the settings file cannot be written.
    f.platform->config = dir.path() / "blocker";
    auto reply = f.call("set_lifecycle_settings", {{"settings", {true, true, true}}}).reply;
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_THAT(reply->json, HasSubstr(R"({"kind":"platformIo","message":"platform I/O error: )"));
    EXPECT_TRUE(f.platform->autostart_calls.empty());
    EXPECT_TRUE(f.shell.tray_enabled_calls.empty());
  }
  {
    // The autostart entry fails: the file already holds the result, the tray is not switched.
    AppFixture f;
    f.platform->config = dir.path();
    f.platform->autostart_result =
        std::unexpected(zt::error::ZtError::platform_io("Permission denied (os error 13)"));
    // Hidden with the tray and login off needs no normalising, so autostart is asked for false.
    auto reply = f.call("set_lifecycle_settings", {{"settings", {false, true, true}}}).reply;
    EXPECT_EQ(
        reply,
        (Reply{
            false,
            R"j({"kind":"platformIo","message":"platform I/O error: Permission denied (os error 13)"})j"}));
    EXPECT_EQ(f.platform->autostart_calls, std::vector<bool>{false});
    EXPECT_TRUE(f.shell.tray_enabled_calls.empty());
    // The file was written before autostart failed, so the getter returns the new settings.
    EXPECT_EQ(f.call("get_lifecycle_settings").reply->json,
              R"({"startOnLogin":false,"startHidden":true,"showTray":true})");
  }
}

TEST(Client, InitClientNeedsAToken) {
  AppFixture f;
  EXPECT_FALSE(f.app->init_client());
  EXPECT_EQ(f.app->client_slot->get(), nullptr);

  f.platform->token = "secret";
  f.platform->port = 45678;
  f.platform->uid = 123;
  ASSERT_TRUE(f.app->init_client());
  const auto first = f.app->client_slot->get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->base_url(), "http://127.0.0.1:45678");
  EXPECT_EQ(first->service_uid(), std::optional<std::uint32_t>(123));
  EXPECT_TRUE(first->checks_listener());
  ASSERT_TRUE(f.app->require_client().has_value());
  EXPECT_EQ(*f.app->require_client(), first);

  // Without a token the existing client stays; with one it is replaced.
  f.platform->token.reset();
  // A failed init leaves the previous client in the slot; a later token replaces it with a new
  // one.
  EXPECT_FALSE(f.app->init_client());
  EXPECT_EQ(f.app->client_slot->get(), first);
  f.platform->token = "other";
  EXPECT_TRUE(f.app->init_client());
  EXPECT_NE(f.app->client_slot->get(), first);
}

TEST(Client, RequireClientWithEmptySlot) {
  AppFixture f;
  auto client = f.app->require_client();
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(),
            (zt::error::ErrorPayload{"serviceUnreachable",
                                     "ZeroTier service unreachable: not configured"}));
}

// Denied elevation leaves the slot empty. A successful copy whose token is then discovered fills
// the slot and answers true. A copy after which no token can be discovered answers false without
// error.
TEST(Client, BootstrapToken) {
  {
    AppFixture f;
    f.platform->bootstrap_result = std::unexpected(zt::error::ZtError::elevation_denied());
    EXPECT_EQ(f.call("bootstrap_token").reply,
              (Reply{false, R"({"kind":"elevationDenied","message":"elevation denied by user"})"}));
    EXPECT_EQ(f.app->client_slot->get(), nullptr);
  }
  {
    AppFixture f;
    EXPECT_EQ(f.call("bootstrap_token").reply, (Reply{true, "true"}));
    EXPECT_NE(f.app->client_slot->get(), nullptr);
  }
  {
    // The copy succeeded but discovery finds no token: false, no error.
    AppFixture f;
    f.platform->bootstrap_sets_token = false;
    EXPECT_EQ(f.call("bootstrap_token").reply, (Reply{true, "false"}));
    EXPECT_EQ(f.app->client_slot->get(), nullptr);
  }
}

}  // namespace
