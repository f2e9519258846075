/*
 * Tests how LinuxPlatform finds the ZeroTier service's files and state: trimmed text reads, paths,
 * the auth token, the port, the service owner's uid, whether the service is installed or active,
 * and the home directory that system() picks. Each Discovery test builds LinuxPlatform objects
 * over a fresh temporary data directory and home. pkexec and systemctl point at paths that do not
 * exist unless a test writes a script there. Table-driven tests remove their files before each
 * row, so a row sees only what it wrote itself.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux_platform.hpp"
#include "platform/platform.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/scripts.hpp"

namespace {

using platform::linux::LinuxPlatform;
using test_support::TempDir;
using test_support::write_file;
using test_support::write_script;

// A row for read_trimmed; an empty content means no file is written, and an empty expected means
// the read reports nothing.
struct TrimCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  std::optional<std::string> expected;
};

// The rows show that trimming strips Unicode white space (no-break, ideographic and em spaces,
// U+2028, U+0085) only at the ends. Inner white space and other non-ASCII text are kept. Any
// malformed UTF-8 makes the whole file absent rather than partly read.
TEST(ReadTrimmed, TrimsUnicodeWhiteSpaceAndTreatsBadFilesAsAbsent) {
  const TrimCase cases[] = {
      {"plain", "abc", "abc"},
      {"line ends and blanks", " \t\r\nabc def\n\n", "abc def"},
      {"unicode white space", "\u00a0\u3000abc\u2003\u2028\u0085", "abc"},
      {"inner white space kept", "a \u00a0 b", "a \u00a0 b"},
      {"non-ASCII kept", "\u00e9t\u00e9\n", "\u00e9t\u00e9"},
      {"only white space", " \n\t\u00a0 ", std::nullopt},
      {"empty", "", std::nullopt},
      {"invalid UTF-8", "ab\xff\n", std::nullopt},
      {"overlong encoding", "\xc0\xafx", std::nullopt},
      {"encoded surrogate", "\xed\xa0\x80", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Each row's name becomes its file name, so names must be unique and valid as file names.
    const auto path = dir / c.name;
    if (c.content) write_file(path, *c.content);
    EXPECT_EQ(platform::read_trimmed(path), c.expected) << c.name;
  }
  // A directory at the path is treated like a missing file.
  EXPECT_EQ(platform::read_trimmed(dir.path()), std::nullopt) << "a directory";
}

class Discovery : public ::testing::Test {
 protected:
  TempDir root;
  // Members initialise in declaration order, so root must stay declared before data and home,
  // which are built from it.
  std::filesystem::path data = root / "zerotier-one";
  std::filesystem::path home = root / "home";

  void SetUp() override {
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home);
  }

  // By default both programs point at missing paths, so only tests that pass a script can run
  // systemctl.
  LinuxPlatform platform(const std::string& systemctl = "/nonexistent/systemctl") const {
    return LinuxPlatform(data, home, {.pkexec = "/nonexistent/pkexec", .systemctl = systemctl});
  }
};

TEST_F(Discovery, PathsAreJoinedFromTheTwoDirectories) {
  const auto p = platform();
  EXPECT_EQ(p.zt_data_dir(), data);
  // The token copy and the config paths come from home; local.conf comes from the data directory.
  EXPECT_EQ(p.user_token_path(), home / ".zeroTierOneAuthToken");
  EXPECT_EQ(p.local_conf_path(), data / "local.conf");
  EXPECT_EQ(p.config_dir(), home / ".config");
  EXPECT_EQ(p.autostart_desktop_path(), home / ".config/autostart/quellmar.desktop");
}

// The user's copy wins only when it is usable; otherwise the service's authtoken.secret is tried,
// and if neither is usable there is no token.
TEST_F(Discovery, TokenPrefersTheUsersCopy) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    std::optional<std::string> service;
    std::optional<std::string> expected;
  };
  // NUL rows use the (pointer, length) string constructor, because a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"both, different", "user-token\n", "service-token\n", "user-token"},
      {"user copy only", "user-token", std::nullopt, "user-token"},
      {"service file only", std::nullopt, " service-token \n", "service-token"},
      {"user copy is white space", " \n\t", "service-token", "service-token"},
      {"user copy is not UTF-8", "\xfe\xff", "service-token", "service-token"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"both white space", "\n", "\u00a0\n", std::nullopt},
      // Only printable ASCII without spaces can be sent; anything else counts as no token.
      {"user copy with a line break", "tok\r\nX-Injected: 1", "service-token", "service-token"},
      {"user copy with a bare line feed", "tok\nX", "service-token", "service-token"},
      {"user copy with NUL", std::string("tok\0en", 6), "service-token", "service-token"},
      {"user copy with a space", "tok en", "service-token", "service-token"},
      {"user copy not ASCII", "tok\u00e9n", "service-token", "service-token"},
      {"service file with a line break", std::nullopt, "tok\r\nX-Injected: 1\r\n", std::nullopt},
      {"service file with NUL", std::nullopt, std::string("tok\0en\n", 7), std::nullopt},
      {"both unusable", "a\rb", std::string("\0", 1), std::nullopt},
      {"every printable character", "!~azAZ09\"\\{}", std::nullopt, "!~azAZ09\"\\{}"},
  };
  for (const auto& c : cases) {
    // Both files are removed first because the rows share one fixture directory; removing a
    // missing file is not an error.
    std::filesystem::remove(home / ".zeroTierOneAuthToken");
    std::filesystem::remove(data / "authtoken.secret");
    if (c.user) write_file(home / ".zeroTierOneAuthToken", *c.user);
    if (c.service) write_file(data / "authtoken.secret", *c.service);
    EXPECT_EQ(platform().discover_token(), c.expected) << c.name;
  }
}

// The direct read takes as much as the elevated copy does: 4 KiB, from a regular file only.
TEST_F(Discovery, TokenFilesThatGoOnAreNoToken) {
  // The limit is 4096 bytes: 4096 passes and 4097 fails. A link to /dev/zero and a FIFO are
  // refused because neither is a regular file.
  const auto secret = data / "authtoken.secret";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"exactly 4 KiB", [&] { write_file(secret, std::string(4096, 't')); },
       std::string(4096, 't')},
      {"one byte more", [&] { write_file(secret, std::string(4097, 't')); }, std::nullopt},
      {"20 MB file", [&] { write_file(secret, std::string(20u << 20, 'a')); }, std::nullopt},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", secret); },
       std::nullopt},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(secret.c_str(), 0600), 0); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // std::filesystem::remove deletes the link itself, never /dev/zero.
    std::filesystem::remove(secret);
    // No writer ever opens the FIFO, so this row finishes only if the read refuses it instead of
    // waiting.
    c.make();
    EXPECT_EQ(platform().discover_token(), c.expected) << c.name;
  }
}

TEST_F(Discovery, PortFileFollowsTheStrictDecimalRule) {
  struct Case {
    std::optional<std::string> content;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"9993", 9993},       {"+9993\n", 9993}, {"12345", 12345}, {"0", 0},
      {"0009993", 9993},    {"65535", 65535},  {"65536", 9993},  {"99999999999999999999", 9993},
      {"-1", 9993},         {"99x", 9993},     {"+", 9993},      {"++1", 9993},
      {"1 2", 9993},        {"\xff\n", 9993},  {"", 9993},       {"\u0661\u0662", 9993},
      {std::nullopt, 9993},
  };
  const auto path = data / "zerotier-one.port";
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    if (c.content) write_file(path, *c.content);
    EXPECT_EQ(platform().discover_port(), c.expected) << (c.content ? *c.content : "(missing)");
  }
}

// The same object answers differently after the files appear, which shows that no earlier result
// is cached.
TEST_F(Discovery, EveryCallReadsTheFilesAfresh) {
  const auto p = platform();
  EXPECT_EQ(p.discover_token(), std::nullopt);
  EXPECT_EQ(p.discover_port(), 9993);
  write_file(data / "authtoken.secret", "t1");
  write_file(data / "zerotier-one.port", "4000");
  EXPECT_EQ(p.discover_token(), "t1");
  EXPECT_EQ(p.discover_port(), 4000);
}

// Ownership is read through the link to the directory it names. When running as root, the test
// chowns the directory to 4321, so the check can tell the directory's owner apart from the running
// user.
TEST_F(Discovery, ServiceUidIsTheOwnerOfTheDataDirectoryThroughLinks) {
  const auto link = root / "link-to-data";
  std::filesystem::create_directory_symlink(data, link);
  uid_t expected = ::getuid();
  if (::geteuid() == 0) {
    expected = 4321;
    ASSERT_EQ(::chown(data.c_str(), expected, 0), 0);
  }
  const LinuxPlatform through_link(link, home);
  EXPECT_EQ(through_link.zt_service_uid(), expected);

  // A missing directory, or a link that points at one, gives no uid.
  const LinuxPlatform missing(root / "missing", home);
  EXPECT_EQ(missing.zt_service_uid(), std::nullopt);
  const auto dangling = root / "dangling";
  std::filesystem::create_directory_symlink(root / "missing", dangling);
  EXPECT_EQ(LinuxPlatform(dangling, home).zt_service_uid(), std::nullopt);
}

// A stand-in for systemctl: logs each call with where its standard input comes from, and
// answers "is-active" and "cat" with the given exit statuses.
std::filesystem::path fake_systemctl(const TempDir& dir, int active_status, int cat_status) {
  // Each call appends its arguments, then " <" and the target of descriptor 0, so the test can see
  // where standard input came from. Any other subcommand exits 99.
  const auto log = dir / "systemctl.log";
  return write_script(dir / "bin/systemctl", "echo \"$* <$(readlink /proc/self/fd/0)\" >> '" +
                                                 log.string() +
                                                 "'\n"
                                                 "case \"$1\" in\n"
                                                 "  is-active) exit " +
                                                 std::to_string(active_status) +
                                                 ";;\n"
                                                 "  cat) echo '[Unit]'; echo 'noise' >&2; exit " +
                                                 std::to_string(cat_status) +
                                                 ";;\n"
                                                 "esac\n"
                                                 "exit 99");
}

// When the data directory exists, that alone makes the service count as installed. The missing log
// proves systemctl never ran.
TEST_F(Discovery, InstalledWhenTheDataDirectoryExistsWithoutRunningAnything) {
  const auto systemctl = fake_systemctl(root, 1, 1);
  EXPECT_TRUE(platform(systemctl).zerotier_installed());
  EXPECT_FALSE(std::filesystem::exists(root / "systemctl.log"));

  // A link to a directory counts like the directory.
  const auto link = root / "link";
  std::filesystem::create_directory_symlink(data, link);
  // Only systemctl is set here; pkexec keeps its default.
  EXPECT_TRUE(LinuxPlatform(link, home, {.systemctl = systemctl.string()}).zerotier_installed());
  EXPECT_FALSE(std::filesystem::exists(root / "systemctl.log"));
}

// "Installed" means the data directory exists or "cat" succeeds, and "active" follows the
// is-active status. For example, with no directory, is-active 0 and cat 1, the result is (false,
// true).
TEST_F(Discovery, ServiceInfoAsksSystemdOnlyWhereNeeded) {
  struct Case {
    const char* name;
    bool data_dir;
    std::optional<std::pair<int, int>> systemctl;  // (is-active status, cat status); none: absent
    bool installed;
    bool active;
  };
  const Case cases[] = {
      {"directory, unit active", true, std::pair{0, 1}, true, true},
      {"directory, unit inactive", true, std::pair{3, 1}, true, false},
      {"no directory, unit known", false, std::pair{3, 0}, true, false},
      {"no directory, unit unknown", false, std::pair{3, 1}, false, false},
      {"no directory, active but unknown", false, std::pair{0, 1}, false, true},
      {"no systemctl, directory", true, std::nullopt, true, false},
      {"no systemctl, no directory", false, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The data directory is either the row's temporary directory itself or a path inside it that
    // is never created.
    const auto data_dir = c.data_dir ? dir.path() : dir / "absent";
    // Without a script, the path under bin is left unwritten, so running systemctl fails.
    const std::string systemctl =
        c.systemctl ? fake_systemctl(dir, c.systemctl->first, c.systemctl->second).string()
                    : (dir / "bin/systemctl").string();
    const LinuxPlatform p(data_dir, home, {.systemctl = systemctl});
    EXPECT_EQ(p.service_info(), std::pair(c.installed, c.active)) << c.name;
    if (c.systemctl) {
      // is-active first, then cat only without the directory; "cat" reads from the null device.
      std::string expected = "is-active --quiet zerotier-one <";
      std::string log = test_support::read_file(dir / "systemctl.log");
      ASSERT_TRUE(log.starts_with(expected)) << c.name << ": " << log;
      // "cat" must appear in the log exactly when there is no data directory.
      EXPECT_EQ(log.find("cat zerotier-one <") != std::string::npos, !c.data_dir) << c.name;
      if (!c.data_dir) {
        EXPECT_NE(log.find("cat zerotier-one </dev/null\n"), std::string::npos) << c.name;
      }
    }
  }
}

// With no data directory, the answer depends on systemctl; a bare name that PATH cannot resolve
// gives false.
TEST_F(Discovery, SystemctlIsFoundThroughTheSearchPath) {
  // A bare name goes through PATH; this one cannot exist there.
  EXPECT_FALSE(LinuxPlatform(root / "absent", home, {.systemctl = "qm-no-such-systemctl"})
                   .zerotier_installed());
}

// system() reads the environment; these run the constructor with a controlled HOME.
class SystemHome : public ::testing::Test {
 protected:
  // Gives the home the password database has for the current uid, or "/" when there is no entry or
  // its directory is empty.
  static std::string password_home() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0' ? pw->pw_dir : "/";
  }
  test_support::EnvGuard env{"HOME"};
};

// A non-empty HOME is used as it is; an empty or unset HOME falls back to the password database.
// The data directory is fixed at /var/lib/zerotier-one whatever HOME holds.
TEST_F(SystemHome, HomeVariableThenPasswordDatabase) {
  ::setenv("HOME", "/some/where/else", 1);
  auto p = LinuxPlatform::system();
  EXPECT_EQ(p.home(), "/some/where/else");
  EXPECT_EQ(p.zt_data_dir(), "/var/lib/zerotier-one");
  EXPECT_EQ(p.user_token_path(), "/some/where/else/.zeroTierOneAuthToken");

  ::setenv("HOME", "", 1);
  EXPECT_EQ(LinuxPlatform::system().home(), password_home());
  ::unsetenv("HOME");
  EXPECT_EQ(LinuxPlatform::system().home(), password_home());
}

TEST_F(SystemHome, RootDirectoryWithoutAnyUsableEntry) {
  constexpr uid_t kNoSuchUser = 54321;
  // Switching to a uid that has no password entry needs root, and that uid must have no entry.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without an entry";
  if (::getpwuid(kNoSuchUser) != nullptr) GTEST_SKIP() << "uid 54321 has an entry";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The uid change happens in a child process, so the test process keeps its own ids; the result
  // comes back through the pipe.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::unsetenv("HOME");
    // All three ids are set, so the child cannot switch back. Exit status 2 marks a failed switch,
    // and 3 marks a short write.
    if (::setresuid(kNoSuchUser, kNoSuchUser, kNoSuchUser) != 0) ::_exit(2);
    const std::string home = LinuxPlatform::system().user_token_path().string();
    const bool ok = ::write(fds[1], home.data(), home.size()) == static_cast<ssize_t>(home.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(fds[1]);
  // The parent has already closed its write end, so the read loop ends once the child exits and
  // closes its own.
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Only an exit status of 0 means the path was written in full.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // With no HOME and no entry, the home is "/", so the token path is "/.zeroTierOneAuthToken".
  EXPECT_EQ(got, "/.zeroTierOneAuthToken");
}

}  // namespace
