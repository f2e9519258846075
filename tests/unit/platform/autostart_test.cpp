#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux_platform.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "zt/error/zt_error.hpp"

namespace {

using platform::linux::LinuxPlatform;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using zt::error::Kind;

std::string entry_for(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=QuellMar\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=quellmar\n"
         "Comment=ZeroTier desktop companion\n"
         "X-GNOME-Autostart-enabled=true\n";
}

class Autostart : public ::testing::Test {
 protected:
  test_support::EnvGuard env{"APPIMAGE"};
  TempDir root;
  LinuxPlatform platform{root / "data", root / "home"};
  std::filesystem::path entry = root / "home/.config/autostart/quellmar.desktop";
};

TEST_F(Autostart, EnableCreatesTheDirectoriesAndRewritesTheEntryEachTime) {
  ::setenv("APPIMAGE", "/opt/apps/QuellMar.AppImage", 1);
  EXPECT_FALSE(platform.autostart_enabled());
  ASSERT_TRUE(platform.set_autostart(true).has_value());
  EXPECT_TRUE(platform.autostart_enabled());
  EXPECT_EQ(read_file(entry), entry_for("/opt/apps/QuellMar.AppImage"));

  ::setenv("APPIMAGE", "/home/u/My Apps/QuellMar.AppImage", 1);
  ASSERT_TRUE(platform.set_autostart(true).has_value());
  EXPECT_EQ(read_file(entry), entry_for("\"/home/u/My Apps/QuellMar.AppImage\""));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Autostart, EmptyAppImageFallsBackToTheRunningExecutable) {
  ::setenv("APPIMAGE", "", 1);
  ASSERT_TRUE(platform.set_autostart(true).has_value());
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_file(entry), entry_for(LinuxPlatform::exec_argument(exe)));
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(LinuxPlatform::autostart_command(), exe);
}

TEST_F(Autostart, DisableRemovesTheEntryAndToleratesItsAbsence) {
  ASSERT_TRUE(platform.set_autostart(false).has_value());
  ASSERT_TRUE(platform.set_autostart(true).has_value());
  ASSERT_TRUE(platform.set_autostart(false).has_value());
  EXPECT_FALSE(platform.autostart_enabled());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(std::filesystem::exists(entry.parent_path()));
}

TEST_F(Autostart, FailuresAreOperatingSystemErrors) {
  // ".config" is a file: the directory cannot be made.
  write_file(root / "home/.config", "");
  const auto enable = platform.set_autostart(true);
  ASSERT_FALSE(enable.has_value());
  EXPECT_EQ(enable.error().kind(), Kind::platformIo);
  EXPECT_TRUE(enable.error().detail().ends_with("(os error 20)")) << enable.error();

  // A directory in the entry's place can be neither written nor removed.
  std::filesystem::remove(root / "home/.config");
  std::filesystem::create_directories(entry);
  EXPECT_EQ(platform.set_autostart(true).error(),
            zt::error::ZtError::platform_io("Is a directory (os error 21)"));
  EXPECT_EQ(platform.set_autostart(false).error(),
            zt::error::ZtError::platform_io("Is a directory (os error 21)"));
}

TEST(AutostartCommand, AppImageThenExecutableThenName) {
  struct Case {
    const char* name;
    std::optional<std::string> appimage;
    std::optional<std::string> exe;
    std::string expected;
  };
  const Case cases[] = {
      {"appimage wins", "/a/Q.AppImage", "/usr/bin/quellmar", "/a/Q.AppImage"},
      {"empty appimage", "", "/usr/bin/quellmar", "/usr/bin/quellmar"},
      {"appimage not UTF-8", "/a/\xff.AppImage", "/usr/bin/quellmar", "/usr/bin/quellmar"},
      {"executable not UTF-8", std::nullopt, "/opt/q\xffm/quellmar", "/opt/q\uFFFDm/quellmar"},
      {"nothing known", std::nullopt, std::nullopt, "quellmar"},
  };
  for (const auto& c : cases) {
    const auto view = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(LinuxPlatform::autostart_command(view(c.appimage), view(c.exe)), c.expected)
        << c.name;
  }
}

TEST(ExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"/usr/bin/quellmar", "/usr/bin/quellmar"},
      {"/opt/Quell-Mar_1.0+x/quellmar=1", "/opt/Quell-Mar_1.0+x/quellmar=1"},
      {"/home/a b/quellmar", "\"/home/a b/quellmar\""},
      {"/x/it's", "\"/x/it's\""},
      {"/x/$HOME", "\"/x/\\\\$HOME\""},
      {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
      {"/x/`id`", "\"/x/\\\\`id\\\\`\""},
      {"/x/a\\b", "\"/x/a\\\\\\\\b\""},
      {"/x/100%", "/x/100%%"},
      {"/x/a b%u", "\"/x/a b%%u\""},
      {"/x/a\nHidden=true", "\"/x/a\\nHidden=true\""},
      {"/x/\u00e9 \u4e2d", "\"/x/\u00e9 \u4e2d\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LinuxPlatform::exec_argument(c.value), c.written) << c.value;
}

}  // namespace
