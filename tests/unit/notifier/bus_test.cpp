#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "glib/owned.hpp"
#include "notifier/send.hpp"
#include "notifier/sender.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/private_bus.hpp"
#include "unit/notifier/bus_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// One private bus and one cache directory for the whole process: the session connection and the
// icon path are computed once per process.
class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bus = std::make_unique<test_support::PrivateBus>();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    cache_dir = std::make_unique<test_support::TempDir>("qm-notify-cache");
    cache = cache_dir->path();
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  }
  void TearDown() override {
    bus.reset();
    cache_dir.reset();
  }
  static inline std::unique_ptr<test_support::PrivateBus> bus;
  static inline std::unique_ptr<test_support::TempDir> cache_dir;
  static inline fs::path cache;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

TEST(NotifierSend, NotifyCarriesTheEightArguments) {
  test_support::FakeNotifications fake(BusEnvironment::bus->address());
  notifier::send("QuellMar", "Joined R&amp;D \u2014 lab");
  const auto calls = fake.wait_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  const auto& c = calls[0];
  EXPECT_EQ(c.app_name, "QuellMar");
  EXPECT_EQ(c.replaces_id, 0u);
  const fs::path icon = BusEnvironment::cache / "quellmar" / "notify-icon.png";
  EXPECT_EQ(c.icon, icon.string());
  EXPECT_EQ(c.summary, "QuellMar");
  EXPECT_EQ(c.body, "Joined R&amp;D \u2014 lab");
  EXPECT_TRUE(c.actions.empty());
  EXPECT_EQ(c.hints,
            (std::map<std::string, std::string>{{"desktop-entry", "'com.tolvik.quellmar'"}}));
  EXPECT_EQ(c.expire_timeout, 5000);
  // The cached icon is the built-in image.
  EXPECT_EQ(test_support::read_file(icon), std::string(notifier::builtin_icon_png()));
}

TEST(NotifierSend, ConcurrentSendsShareTheOnceValues) {
  test_support::FakeNotifications fake(BusEnvironment::bus->address());
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([i] { notifier::send("QuellMar", "n" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  const auto calls = fake.wait_calls(6);
  ASSERT_EQ(calls.size(), 6u);
  std::set<std::string> bodies;
  for (const auto& c : calls) {
    bodies.insert(c.body);
    EXPECT_EQ(c.icon, calls[0].icon);
  }
  EXPECT_EQ(bodies.size(), 6u);
}

TEST(NotifierSend, TheDesktopSenderWaitsForEachAnswerAndKeepsTheOrder) {
  // A notification service that takes its time answering sees one call after the other.
  test_support::FakeNotifications fake(BusEnvironment::bus->address(),
                                       std::chrono::milliseconds(150));
  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) {
    bodies.push_back("burst " + std::to_string(i));
    EXPECT_TRUE(notifier::desktop_sender().submit({"QuellMar", bodies.back(), {}}));
  }
  const auto calls = fake.wait_calls(6, std::chrono::seconds(120));
  ASSERT_EQ(calls.size(), 6u);
  std::vector<std::string> received;
  for (const auto& c : calls) received.push_back(c.body);
  EXPECT_EQ(received, bodies);
  fake.wait_answered();
  EXPECT_EQ(fake.most_unanswered(), 1u);
}

TEST(NotifierSend, NoServiceOnTheBusIsDropped) {
  // Nobody owns the name: the call fails and send returns.
  notifier::send("QuellMar", "lost");
  EXPECT_NE(notifier::session_conn(), nullptr);
  // A service appearing later is used by the next call.
  test_support::FakeNotifications fake(BusEnvironment::bus->address());
  notifier::send("QuellMar", "seen");
  const auto calls = fake.wait_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "seen");
}

TEST(NotifyIcon, BuiltinImageIs128SquareRgba) {
  const auto png = notifier::builtin_icon_png();
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), png.size(), nullptr);
  glib::Error error;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, glib::out(error));
  g_object_unref(in);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 128);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  g_object_unref(pixbuf);
}

// compute_notify_icon reads the environment each time; notify_icon caches its first result.
class IconEnv : public ::testing::Test {
 protected:
  test_support::EnvGuard env_{"XDG_CACHE_HOME", "HOME"};
  test_support::TempDir tmp_{"qm-icon"};
  fs::path dir_ = tmp_.path();
};

TEST_F(IconEnv, EmptyXdgCacheHomeFallsBackToHome) {
  setenv("XDG_CACHE_HOME", "", 1);
  setenv("HOME", dir_.c_str(), 1);
  const fs::path want = dir_ / ".cache" / "quellmar" / "notify-icon.png";
  EXPECT_EQ(notifier::detail::compute_notify_icon(), want.string());
  EXPECT_EQ(test_support::read_file(want), std::string(notifier::builtin_icon_png()));
}

TEST_F(IconEnv, ExistingFileIsUsedUnchanged) {
  setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  fs::create_directories(dir_ / "quellmar");
  { std::ofstream(dir_ / "quellmar" / "notify-icon.png") << "mine"; }
  EXPECT_EQ(notifier::detail::compute_notify_icon(),
            (dir_ / "quellmar" / "notify-icon.png").string());
  EXPECT_EQ(test_support::read_file(dir_ / "quellmar" / "notify-icon.png"), "mine");
}

TEST_F(IconEnv, DirectoryAtIconPathGivesEmptyText) {
  setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  fs::create_directories(dir_ / "quellmar" / "notify-icon.png");
  EXPECT_EQ(notifier::detail::compute_notify_icon(), "");
}

// Without an absolute cache or home directory the icon goes to a directory of this user's own in
// the temporary directory (mode 0700, checked), never to a shared or a relative one.
TEST_F(IconEnv, WithoutAHomeTheIconGoesToAPrivateDirectory) {
  test_support::EnvGuard tmpdir{"TMPDIR"};
  setenv("TMPDIR", dir_.c_str(), 1);
  const fs::path own = dir_ / ("quellmar-" + std::to_string(::geteuid()));
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(home == nullptr ? "HOME unset" : home);
    fs::remove_all(own);
    unsetenv("XDG_CACHE_HOME");
    if (home == nullptr) {
      unsetenv("HOME");
    } else {
      setenv("HOME", home, 1);
    }
    EXPECT_EQ(notifier::detail::compute_notify_icon(), (own / "notify-icon.png").string());
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(test_support::read_file(own / "notify-icon.png"),
              std::string(notifier::builtin_icon_png()));
  }

  // A directory someone else could write to, or a link in its place, is not used.
  unsetenv("HOME");
  fs::remove_all(own);
  fs::create_directory(own);
  fs::permissions(own, fs::perms::all);
  EXPECT_EQ(notifier::detail::compute_notify_icon(), "");
  fs::remove_all(own);
  fs::create_directory(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", own);
  EXPECT_EQ(notifier::detail::compute_notify_icon(), "");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "notify-icon.png"));
}

// A dangling link at the icon path is replaced by the icon, not followed.
TEST_F(IconEnv, DanglingLinkAtIconPathIsNotFollowed) {
  setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  fs::create_directories(dir_ / "quellmar");
  fs::create_symlink(dir_ / "chosen-by-someone", dir_ / "quellmar" / "notify-icon.png");
  EXPECT_EQ(notifier::detail::compute_notify_icon(),
            (dir_ / "quellmar" / "notify-icon.png").string());
  EXPECT_FALSE(fs::exists(dir_ / "chosen-by-someone"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "quellmar" / "notify-icon.png"));
}

TEST_F(IconEnv, UnwritableCacheGivesEmptyText) {
  // A file where the cache directory should be: the directory cannot be created.
  { std::ofstream(dir_ / "cache") << "x"; }
  setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  EXPECT_EQ(notifier::detail::compute_notify_icon(), "");
}

}  // namespace
