/*
 * Tests LinuxPlatform's autostart support under a temporary root: set_autostart writes or removes
 * home/.config/autostart/quellmar.desktop and autostart_enabled reports it. The Exec value comes
 * from APPIMAGE when set and non-empty, otherwise the running executable, quoted by exec_argument
 * under desktop-entry rules. One test loads and launches the written entries through GLib for
 * awkward program paths to prove the quoting survives a real launch. Filesystem failures are
 * expected as platformIo errors carrying the operating system's message and number.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux_platform.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/scripts.hpp"
#include "zt/error/zt_error.hpp"

namespace {

using platform::linux::LinuxPlatform;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using zt::error::Kind;

// The complete expected entry; exec must already be quoted as exec_argument writes it.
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
  // Data and home directories both lie under the temporary root, and entry is where the tests
  // expect the platform to write.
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
  // The space forces quotes, and enabling again rewrites the one file instead of adding another.
  EXPECT_EQ(read_file(entry), entry_for("\"/home/u/My Apps/QuellMar.AppImage\""));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Autostart, EmptyAppImageFallsBackToTheRunningExecutable) {
  ::setenv("APPIMAGE", "", 1);
  // An empty APPIMAGE counts as unset, so the entry uses /proc/self/exe, quoted for the entry
  // file.
  ASSERT_TRUE(platform.set_autostart(true).has_value());
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_file(entry), entry_for(LinuxPlatform::exec_argument(exe)));
  ::unsetenv("APPIMAGE");
  // autostart_command gives the bare path; quoting happens only when the entry is written.
  EXPECT_EQ(LinuxPlatform::autostart_command(), exe);
}

TEST_F(Autostart, DisableRemovesTheEntryAndToleratesItsAbsence) {
  // Disabling with no entry present succeeds; after a real removal the autostart directory itself
  // stays.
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
  // Error 20 is ENOTDIR: a file stands where a directory must be made.
  EXPECT_TRUE(enable.error().detail().ends_with("(os error 20)")) << enable.error();

  // A directory in the entry's place can be neither written nor removed.
  std::filesystem::remove(root / "home/.config");
  std::filesystem::create_directories(entry);
  // Both enabling and disabling fail with the same EISDIR error from the directory in the entry's
  // place.
  EXPECT_EQ(platform.set_autostart(true).error(),
            zt::error::ZtError::platform_io("Is a directory (os error 21)"));
  EXPECT_EQ(platform.set_autostart(false).error(),
            zt::error::ZtError::platform_io("Is a directory (os error 21)"));
}

// The entry as GLib's desktop-entry reader loads and starts it: for each awkward program path the
// entry loads, and starting it runs that very file (which writes down the name it was started by).
TEST_F(Autostart, EntriesLoadAndStartTheProgramWhateverItsPath) {
  // Names cover percent signs, quotes, backslashes, shell metacharacters, newline, tab, non-ASCII
  // text and leading "=", "#" and "-".
  const std::string names[] = {
      "plain",
      "100%",
      "a%ub%%c%",
      "with space",
      "it's",
      "say \"hi\"",
      "back\\slash",
      "$HOME `id`",
      "caf\u00e9 \u4e2d\U0001F600",
      "semi;colon & pipe|",
      "line\nbreak",
      "tab\there",
      "=equals",
      "#hash ~tilde",
      "-dash",
  };
  const auto marker = root / "started";
  for (const auto& name : names) {
    const auto dir = root / "apps" / name;
    std::filesystem::create_directories(dir);
    const auto program = dir / (name + ".AppImage");
    // The script writes the path it was started by ($0) to the marker, which sh_quote protects
    // from the shell.
    write_file(program,
               "#!/bin/sh\nprintf '%s' \"$0\" > " + test_support::sh_quote(marker.string()) + "\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto file = root / "entry.desktop";
    write_file(file, LinuxPlatform::desktop_entry_contents(program.string()));

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << name << ":\n" << read_file(file);
    // Removing the marker first keeps the previous name's output from passing this one.
    std::filesystem::remove(marker);
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD with the pid callback leaves the child for waitpid below, so its
    // exit status can be checked.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid started, gpointer out) { *static_cast<GPid*>(out) = started; },
        &pid, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << name << ": " << (error ? error->message : "");
    ASSERT_GT(pid, 0) << name;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid) << name;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    // $0 equal to the program path shows the Exec line was unescaped to exactly the written path.
    EXPECT_EQ(read_file(marker), program.string()) << name;
  }
}

TEST(AutostartCommand, AppImageThenExecutableThenName) {
  struct Case {
    const char* name;
    std::optional<std::string> appimage;
    std::optional<std::string> exe;
    std::string expected;
  };
  // APPIMAGE wins only when non-empty and valid UTF-8; an executable path that is not UTF-8 has
  // the bad byte replaced by U+FFFD; with neither the bare name "quellmar" remains.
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
  // Quotes are added for a space, apostrophe, "$", quote, backtick, backslash or newline; inside
  // quotes "$", quote, backtick and backslash take a backslash that the file's string escaping
  // then doubles, so "$" is written as two backslashes then "$". "%" is doubled whether quoted or
  // not, a newline becomes "\n", and "=", "+", "_" and non-ASCII pass unchanged.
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
