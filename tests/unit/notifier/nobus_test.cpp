// Its own executable: the session connection is opened once per process, and here the first
// attempt finds no bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "notifier/send.hpp"
#include "support/files.hpp"
#include "support/private_bus.hpp"
#include "unit/notifier/bus_fixture.hpp"

namespace {

TEST(NotifierNoBus, FirstFailureIsFinal) {
  const test_support::TempDir cache("qm-nobus-cache");
  setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quellmar-test-bus", 1);
  notifier::send("QuellMar", "nobody hears this");
  EXPECT_EQ(notifier::session_conn(), nullptr);

  // A bus with a notification service appears: still nothing is sent, and no retry happens.
  test_support::PrivateBus bus;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  test_support::FakeNotifications fake(bus.address());
  notifier::send("QuellMar", "still nobody");
  EXPECT_EQ(notifier::session_conn(), nullptr);
  EXPECT_TRUE(fake.wait_calls(1, std::chrono::milliseconds(300)).empty());
}

}  // namespace
