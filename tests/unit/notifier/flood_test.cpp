// A reply whose thousands of networks change ids every cycle raises thousands of notifications per
// cycle; with a notification service that never answers, the sending path must stay within a
// fixed number of threads and descriptors, and the poll loop must go on.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_zt_api.hpp"
#include "glib/owned.hpp"
#include "lib/shell_sink.hpp"
#include "notifier/notification.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/client_slot.hpp"
#include "support/bus_connection.hpp"
#include "support/private_bus.hpp"
#include "zt/client/zt_client.hpp"
#include "zt/poller/event_sink.hpp"
#include "zt/poller/poller.hpp"

namespace {

std::size_t entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Notifications go to the program's sink; the events have no windows to go to here.
class NotifyOnly : public zt::poller::EventSink {
 public:
  void emit_event_text(const std::string&, std::string) override {}
  void notify(const notifier::Notification& n) override { sink_.notify(n); }

 private:
  quellmar::ShellSink sink_{shell::AppHandle{}};
};

std::string networks(int cycle, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%04x%012x", cycle, i);
    if (i != 0) out += ',';
    out += R"({"id":")" + std::string(id) +
           R"(","status":"OK","allowManaged":true,"allowGlobal":false,"allowDefault":false,)"
           R"("allowDNS":false})";
  }
  return out + "]";
}

TEST(NotificationFlood, ThreadsAndDescriptorsStayBounded) {
  test_support::PrivateBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // A notification service that takes the name and never answers: every call waits for its
  // timeout.
  glib::Error error;
  GDBusConnection* silent = test_support::connect_to_bus(bus.address(), glib::out(error));
  ASSERT_NE(silent, nullptr) << error->message;
  ASSERT_NE(test_support::request_name(silent, "org.freedesktop.Notifications", glib::out(error)),
            0u)
      << error->message;

  fakes::FakeZtApi api;
  api.set("GET", "/status",
          fakes::Reply::json(200, R"({"address":"a1b2c3d4e5","online":true,"version":"1.14.2",)"
                                  R"("tcpFallbackActive":false})"));
  api.set("GET", "/peer", fakes::Reply::json(200, "[]"));

  state::AppState app;
  state::ClientSlot slot;
  // Each cycle reads 4,000 networks (over half a megabyte); whether that fits the program's
  // 2-second deadline depends on the machine's load, which is not what this test checks.
  slot.set(std::make_shared<const zt::client::ZtClient>(
      zt::client::ZtClient::new_with_guard(api.base_url(), "token", std::nullopt, false)
          .with_deadline(std::chrono::minutes(10))));
  NotifyOnly sink;

  // The first cycle only primes the loop; the sender's own threads start with the first send.
  api.set("GET", "/network", fakes::Reply::json(200, networks(0, 4000)));
  zt::poller::poll_cycle(app, slot, sink);
  sink.notify(notifier::Notification{"QuellMar", "warm-up", "warm-up"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t threads_before = entries("/proc/self/task");
  const std::size_t fds_before = entries("/proc/self/fd");

  std::size_t most_threads = 0;
  std::size_t most_fds = 0;
  for (int cycle = 1; cycle <= 5; ++cycle) {
    api.set("GET", "/network", fakes::Reply::json(200, networks(cycle, 4000)));
    zt::poller::poll_cycle(app, slot, sink);  // 4,000 joined and 4,000 left
    EXPECT_EQ(app.snapshot().networks.size(), 4000u) << "cycle " << cycle;
    most_threads = std::max(most_threads, entries("/proc/self/task"));
    most_fds = std::max(most_fds, entries("/proc/self/fd"));
  }
  EXPECT_EQ(app.conn(), state::ConnState::ok);
  // A handful of sender threads and nothing per notification.
  EXPECT_LE(most_threads, threads_before + 8) << "before: " << threads_before;
  EXPECT_LE(most_fds, fds_before + 8) << "before: " << fds_before;
  g_object_unref(silent);
}

}  // namespace
