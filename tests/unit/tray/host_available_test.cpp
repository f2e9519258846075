/*
 * Checks tray::host_available against a private D-Bus daemon reached through
 * DBUS_SESSION_BUS_ADDRESS. It must be true only while some connection owns exactly
 * org.kde.StatusNotifierWatcher, and false once that owner leaves or the bus stops. It must also
 * be false, without starting a bus, when no address leads to one. NameOwner holds a separate
 * connection owning a name until it is released. `eventually` polls because the daemon frees a
 * name after its owner disconnects. The tests change process-wide environment variables, so each
 * sets the ones it relies on.
 */
#include "tray/host.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/bus_connection.hpp"
#include "support/private_bus.hpp"

namespace {

// A connection of its own that owns `name` on the bus at `address` while it lives.
class NameOwner {
 public:
  NameOwner(const std::string& address, const char* name) {
    conn_ = test_support::connect_to_bus(address);
    if (conn_ == nullptr) return;
    // Without this, the connection closing, as when the bus is stopped, could end the test
    // process.
    g_dbus_connection_set_exit_on_close(conn_, FALSE);
    owned_ = test_support::request_name(conn_, name) == 1;  // primary owner
  }
  ~NameOwner() { release(); }
  // Closing the connection is what gives up the name. Nulling the pointer makes a second release,
  // and the destructor after an explicit release, do nothing.
  void release() {
    if (conn_ != nullptr) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
      conn_ = nullptr;
    }
  }
  bool owned() const { return owned_; }

 private:
  GDBusConnection* conn_ = nullptr;
  bool owned_ = false;
};

// Polls every 20 ms for up to 30 s and returns whether host_available reached `expected` in that
// time.
bool eventually(bool expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (tray::host_available() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(TrayHost, WatcherOnAPrivateBus) {
  test_support::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  EXPECT_FALSE(tray::host_available()) << "nobody owns the watcher name yet";

  NameOwner watcher(bus.address(), "org.kde.StatusNotifierWatcher");
  ASSERT_TRUE(watcher.owned());
  EXPECT_TRUE(tray::host_available());
  EXPECT_TRUE(tray::host_available()) << "a fresh connection every time";

  watcher.release();
  // The name is freed by the daemon after the connection closes, not at the moment release
  // returns.
  EXPECT_TRUE(eventually(false)) << "the name went with its owner";

  NameOwner other(bus.address(), "org.kde.StatusNotifierWatcherX");
  EXPECT_FALSE(tray::host_available()) << "only the exact name counts";

  bus.stop();
  EXPECT_FALSE(tray::host_available()) << "the bus is gone";
}

// The addresses are a socket path that does not exist, text that is not an address, and an empty
// address. All must give false.
TEST(TrayHost, NoReachableBusIsFalse) {
  for (const char* address : {"unix:path=/nonexistent/quellmar-test-bus", "garbage", ""}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    EXPECT_FALSE(tray::host_available()) << '"' << address << '"';
  }
}

TEST(TrayHost, NoBusAddressStartsNoBus) {
  // No address and no bus socket in the runtime directory: GLib would autolaunch a bus.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent/quellmar-runtime", 1);
  ::setenv("DISPLAY", ":99999", 1);
  // With no usable address, runtime socket or display, no bus is reached, so the answer is false.
  EXPECT_FALSE(tray::host_available());
}

}  // namespace
