// The client follows the service to another port: after a failed poll cycle (the port file is read
// again at most once per gap) and after a successful service command that restarts the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "fakes/fake_zt_api.hpp"
#include "notifier/notification.hpp"
#include "platform/linux_platform.hpp"
#include "support/app_fixture.hpp"
#include "support/files.hpp"
#include "support/loopback.hpp"
#include "zt/client/zt_client.hpp"
#include "zt/poller/event_sink.hpp"
#include "zt/poller/interval_channel.hpp"
#include "zt/poller/poller.hpp"

namespace {

using namespace std::chrono_literals;
using state::ConnState;

// Bounds every wait in this file. Each wait returns as soon as its condition holds, so this limit
// only sets how long a failing run hangs before it reports.
constexpr auto kPatience = 60s;

// Records what the poll loop publishes, in order, as plain strings: a service-state event becomes
// its payload's "kind", any other event keeps its name, and a notification becomes "notify " plus
// its body. The mutex is needed because the poller appends from the thread pool while the test
// reads from its own thread.
class EventLog : public zt::poller::EventSink {
 public:
  void emit_event_text(const std::string& name, std::string payload_text) override {
    std::lock_guard lock(mutex_);
    events_.push_back(name == zt::poller::kServiceStateChanged
                          ? nlohmann::json::parse(payload_text)["kind"].get<std::string>()
                          : name);
  }
  void notify(const notifier::Notification& n) override {
    std::lock_guard lock(mutex_);
    events_.push_back("notify " + n.body);
  }
  // Returns a copy taken under the lock, so the caller can compare it while the loop keeps
  // appending.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Gives a fake service the three GET replies a poll cycle asks for. It also makes the service
// require the token "secret", the same one written to authtoken.secret, so a request only succeeds
// if the followed client still carries that token.
void serve(fakes::FakeZtApi& api) {
  api.set("GET", "/status",
          fakes::Reply::json(200, R"({"address":"a1b2c3d4e5","online":true,"version":"1.14.1",)"
                                  R"("tcpFallbackActive":false})"));
  api.set(
      "GET", "/network",
      fakes::Reply::json(200, R"([{"id":"aaaaaaaaaaaaaaaa","name":"lab","status":"OK",)"
                              R"("assignedAddresses":["10.0.0.2/24"],"allowManaged":true,)"
                              R"("allowGlobal":false,"allowDefault":false,"allowDNS":false}])"));
  api.set("GET", "/peer", fakes::Reply::json(200, "[]"));
  api.require_token("secret");
}

// Waits (generously) for `done`, checking every few milliseconds.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  // The condition is checked before the deadline, so a condition that becomes true just at the end
  // still counts as success.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PortFollow, TheLoopFindsTheServiceOnItsNewPort) {
  test_support::TempDir data("qm-zt-data");
  test_support::TempDir home("qm-home");
  test_support::write_file(data / "authtoken.secret", "secret\n");
  // Writes to a temporary file and renames it over the port file, so a reader never sees a
  // half-written port.
  const auto write_port = [&](std::uint16_t port) {
    test_support::write_file(data / "zerotier-one.port.tmp", std::to_string(port));
    std::filesystem::rename(data / "zerotier-one.port.tmp", data / "zerotier-one.port");
  };

  auto old_service = std::make_unique<fakes::FakeZtApi>();
  serve(*old_service);
  write_port(old_service->port());

  // Sets the poll gap to 30 ms. The sending end goes to the App and the receiving end goes to the
  // poller.
  auto [tx, rx] = zt::poller::interval_channel(30ms);
  auto app = std::make_shared<commands::App>(
      std::make_shared<state::AppState>(), std::make_shared<state::ClientSlot>(),
      std::make_unique<platform::linux::LinuxPlatform>(data.path(), home.path()), std::move(tx));
  ASSERT_TRUE(app->init_client());
  auto sink = std::make_shared<EventLog>();
  asio::thread_pool pool(2);
  std::stop_source stop;
  // The last argument is what the poller runs after a failed cycle. Here it makes the App reread
  // the port file.
  auto done = zt::poller::spawn_poller(pool.get_executor(), app->app_state, app->client_slot, sink,
                                       std::move(rx), stop.get_token(),
                                       [app] { app->follow_port_after_failure(); });
  // Reads the slot on every call, so it reflects whatever client a follow has swapped in.
  const auto url = [&] { return app->client_slot->get()->base_url(); };
  ASSERT_TRUE(eventually([&] { return app->app_state->conn() == ConnState::ok; }));

  // The service restarts on a port where nothing answers yet: the loop follows the file there and
  // keeps polling, down.
  test_support::RefusingPort nothing;
  // The port file moves to a port that refuses connections before the old service goes away. The
  // next cycle therefore fails, and the follow finds the refusing port.
  write_port(nothing.port());
  old_service.reset();
  ASSERT_TRUE(eventually([&] { return url() == nothing.base_url(); }));
  // The client already points at the new port, but nothing answers there, so the state stays
  // serviceDown.
  EXPECT_EQ(app->app_state->conn(), ConnState::serviceDown);

  // Then it answers on another port: within a gap the loop is back.
  fakes::FakeZtApi new_service;
  serve(new_service);
  write_port(new_service.port());
  ASSERT_TRUE(eventually([&] { return app->app_state->conn() == ConnState::ok; }));
  EXPECT_EQ(url(), new_service.base_url());
  // Six requests at the new service show that the loop keeps polling there and did not reach it
  // only once.
  ASSERT_TRUE(new_service.wait_for_requests(6, kPatience));  // it keeps polling there
  stop.request_stop();
  EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
  // Joining after stop and done means no pool thread still touches app or sink when the checks
  // below read them.
  pool.join();

  // Same token, same owner check; and nothing changed but the connection state.
  const auto client = app->client_slot->get();
  EXPECT_EQ(client->service_uid(), std::optional<std::uint32_t>(::getuid()));
  EXPECT_TRUE(client->checks_listener());
  for (const auto& r : new_service.requests()) EXPECT_EQ(r.header("X-ZT1-Auth"), "secret");
  // The first good cycle publishes status-changed, networks-changed and ok. After that only the
  // state changes, because the new service serves the same status and networks.
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"status-changed", "networks-changed", "ok",
                                                      "serviceDown", "ok"}));
}

// In each case the platform port becomes 9995 only after the client exists, and then a command
// runs. A success must leave a client at 9995 in the slot. A failure must leave the identical
// client object in place.
TEST(PortFollow, ServiceCommandsLookAtThePortAfterSuccessOnly) {
  struct Case {
    const char* name;
    bool succeeds;
    std::function<void(test_support::AppFixture&)> run;
  };
  const Case cases[] = {
      {"service_ctl", true,
       [](test_support::AppFixture& f) {
         f.call("service_ctl", {{"action", "restart"}});
       }},
      {"service_ctl denied", false,
       [](test_support::AppFixture& f) {
         // Makes the platform's service control fail with elevation denied.
         f.platform->service_ctl_result = std::unexpected(zt::error::ZtError::elevation_denied());
         f.call("service_ctl", {{"action", "start"}});
       }},
      {"apply_node_settings", true,
       [](test_support::AppFixture& f) {
         f.call("apply_node_settings", {{"settings", {9995, false, 0, 0, true, true, false}}});
       }},
      {"apply_node_settings failed", false,
       [](test_support::AppFixture& f) {
         // Makes the platform's settings write fail.
         f.platform->write_result = std::unexpected(zt::error::ZtError::elevation_failed("x"));
         f.call("apply_node_settings", {{"settings", {9995, false, 0, 0, true, true, false}}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::AppFixture f;
    f.platform->token = "secret";
    ASSERT_TRUE(f.app->init_client());
    const auto before = f.app->client_slot->get();
    f.platform->port = 9995;
    c.run(f);
    const auto after = f.app->client_slot->get();
    if (c.succeeds) {
      EXPECT_EQ(after->base_url(), "http://127.0.0.1:9995");
    } else {
      // Compares pointers, so the slot must hold the very same client, not just one with an equal
      // URL.
      EXPECT_EQ(after, before);
    }
  }
}

// follow_port returns false and leaves the slot alone in three cases: there is no client yet, the
// port is unchanged, or the port is new but there is no token.
TEST(PortFollow, NothingChangesWithoutAClientOrOnTheSamePort) {
  test_support::AppFixture f;
  f.platform->token = "secret";
  EXPECT_FALSE(f.app->follow_port());
  EXPECT_EQ(f.app->client_slot->get(), nullptr);

  ASSERT_TRUE(f.app->init_client());
  const auto first = f.app->client_slot->get();
  EXPECT_FALSE(f.app->follow_port());
  EXPECT_EQ(f.app->client_slot->get(), first);

  // A new port without a token to build a client with leaves the client as it was.
  f.platform->port = 9995;
  f.platform->token.reset();
  EXPECT_FALSE(f.app->follow_port());
  EXPECT_EQ(f.app->client_slot->get(), first);

  // After a failure the file is looked at once, then not again within the gap.
  f.platform->token = "secret";
  // platform->calls counts calls into the platform. A rise shows the port file was read.
  const int reads_before = f.platform->calls;
  f.app->follow_port_after_failure();
  const auto second = f.app->client_slot->get();
  EXPECT_EQ(second->base_url(), "http://127.0.0.1:9995");
  EXPECT_GT(f.platform->calls, reads_before);
  // The second failure comes within the gap of the first. So even with a new port 9997 there is no
  // read, and the client stays the one at 9995.
  f.platform->port = 9997;
  const int reads_after = f.platform->calls;
  f.app->follow_port_after_failure();
  EXPECT_EQ(f.platform->calls, reads_after);
  EXPECT_EQ(f.app->client_slot->get(), second);
}

}  // namespace
