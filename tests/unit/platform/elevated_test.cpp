#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/elevation.hpp"
#include "platform/linux_platform.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/scripts.hpp"
#include "zt/error/zt_error.hpp"

namespace {

using platform::ServiceAction;
using platform::ServiceCommand;
using platform::linux::LinuxPlatform;
using test_support::mode_of;
using test_support::read_file;
using test_support::sh_quote;
using test_support::TempDir;
using test_support::write_file;
using test_support::write_script;
using zt::error::Kind;
using zt::error::ZtError;

// True once this process has no child left, exited or not (nothing is reaped here).
bool no_children_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string big_text(std::size_t size) {
  std::string text;
  text.reserve(size);
  const std::string line =
      "{\"settings\":{\"primaryPort\":9993},\"n\":\"\u00e9\u4e2d\U0001F600\"}\n";
  while (text.size() < size) text += line;
  text.resize(size - 1);
  return text + "\n";
}

TEST(CommandBuilders, ExactArgumentVectors) {
  const LinuxPlatform p("/var/lib/zerotier-one", "/home/u");
  EXPECT_EQ(p.service_ctl_cmd(ServiceAction::start),
            (ServiceCommand{"/usr/bin/pkexec", {"/usr/bin/systemctl", "start", "zerotier-one"}}));
  EXPECT_EQ(p.service_ctl_cmd(ServiceAction::stop),
            (ServiceCommand{"/usr/bin/pkexec", {"/usr/bin/systemctl", "stop", "zerotier-one"}}));
  EXPECT_EQ(p.service_ctl_cmd(ServiceAction::restart),
            (ServiceCommand{"/usr/bin/pkexec", {"/usr/bin/systemctl", "restart", "zerotier-one"}}));
  EXPECT_EQ(p.bootstrap_cmd(),
            (ServiceCommand{"/usr/bin/pkexec",
                            {"/usr/bin/cat", "/var/lib/zerotier-one/authtoken.secret"}}));
  EXPECT_EQ(p.local_conf_write_cmd(),
            (ServiceCommand{"/usr/bin/pkexec",
                            {"/usr/bin/sh", "-c", std::string(LinuxPlatform::kLocalConfScript),
                             "sh", "/var/lib/zerotier-one/local.conf"}}));
}

// Each row is a stand-in for the elevation program, run through service_ctl.
TEST(ExitMapping, HowTheProgramEndedDecidesTheResult) {
  struct Case {
    const char* name;
    const char* script;  // none: the program does not exist
    std::optional<ZtError> expected;
  };
  const Case cases[] = {
      {"exit 0", "echo ignored; exit 0", std::nullopt},
      {"exit 126", "echo 'Not authorized' >&2; exit 126", ZtError::elevation_denied()},
      {"exit 127", "exit 127", ZtError::elevation_denied()},
      {"exit 1 with error output",
       "echo 'Failed to start zerotier-one.service: Unit not found.' >&2; exit 1",
       ZtError::elevation_failed("Failed to start zerotier-one.service: Unit not found.")},
      {"error output trimmed", "printf ' \\n\\t oops \\n\\n' >&2; exit 5",
       ZtError::elevation_failed("oops")},
      {"no error output", "echo out; exit 3", ZtError::elevation_failed("")},
      {"invalid UTF-8 replaced", "printf 'bad\\377\\n' >&2; exit 1",
       ZtError::elevation_failed("bad\uFFFD")},
      {"ended by a signal", "echo dying >&2; kill -TERM $$; sleep 5",
       ZtError::elevation_failed("dying")},
      {"missing program", nullptr,
       ZtError::elevation_failed("No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto pkexec = c.script ? write_script(dir / "pkexec", c.script) : dir / "pkexec";
    const LinuxPlatform p(dir.path(), dir.path(), {.pkexec = pkexec.string()});
    const auto result = p.service_ctl(ServiceAction::restart);
    if (c.expected) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name << ": " << result.error();
    } else {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    }
  }
  EXPECT_TRUE(no_children_within(std::chrono::seconds(5)));
}

// Of 20 MB of error output only the first 64 KiB are kept, and the program is not stopped for
// writing more: it runs to its end and its exit status decides the result.
TEST(ExitMapping, FloodedErrorOutputIsCutWhileTheProgramRunsToItsEnd) {
  TempDir dir;
  const auto finished = dir / "finished";
  const auto pkexec =
      write_script(dir / "pkexec",
                   "echo 'Failed: flooded' >&2; head -c 20000000 /dev/zero | tr '\\0' x >&2; "
                   "touch " +
                       sh_quote(finished.string()) + "; exit 1");
  const LinuxPlatform p(dir.path(), dir.path(), {.pkexec = pkexec.string()});
  const auto result = p.service_ctl(ServiceAction::restart);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            ZtError::elevation_failed("Failed: flooded\n" +
                                      std::string(platform::kElevatedErrorLimit - 16, 'x')));
  EXPECT_TRUE(std::filesystem::exists(finished));
  EXPECT_TRUE(no_children_within(std::chrono::seconds(60)));
}

TEST(ExitMapping, ProgramThatCannotBeExecuted) {
  TempDir dir;
  write_file(dir / "pkexec", "not a program");
  ::chmod((dir / "pkexec").c_str(), 0644);
  const auto result = platform::run_elevated({(dir / "pkexec").string(), {}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::elevationFailed);
  EXPECT_EQ(result.error().detail(), "Permission denied (os error 13)");
}

TEST(ExitMapping, ServiceCtlPassesItsCommandLineToTheElevationProgram) {
  TempDir dir;
  const auto log = dir / "args";
  const auto pkexec =
      write_script(dir / "pkexec", "printf '%s|' \"$0\" \"$@\" > " + sh_quote(log.string()) +
                                       "; readlink /proc/self/fd/0 >> " + sh_quote(log.string()));
  const LinuxPlatform p(dir.path(), dir.path(), {.pkexec = pkexec.string()});
  ASSERT_TRUE(p.service_ctl(ServiceAction::stop).has_value());
  EXPECT_EQ(read_file(log), pkexec.string() + "|/usr/bin/systemctl|stop|zerotier-one|/dev/null\n");
}

TEST(RunProcess, FeedsInputWhileDrainingBothOutputs) {
  // The child fills its error pipe before it reads any input, and echoes the input back: a
  // runner that writes first or reads one stream at a time blocks forever here.
  const std::string input = big_text(1 << 20);
  platform::SpawnOptions options;
  options.input = platform::ChildInput::pipe;
  options.input_bytes = input;
  const auto outcome = platform::run_process(
      {"/bin/sh", {"-c", "head -c 1048576 /dev/zero >&2; cat; head -c 300000 /dev/zero >&2"}},
      options);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->exited_with(0));
  EXPECT_EQ(outcome->out, input);
  EXPECT_EQ(outcome->err.size(), 1048576u + 300000u);
  EXPECT_TRUE(no_children_within(std::chrono::seconds(5)));
}

TEST(RunProcess, ChildGetsOnlyItsThreeDescriptors) {
  TempDir dir;
  write_file(dir / "marker", "x");
  const int leaky = ::open((dir / "marker").c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GT(leaky, 2);
  int leaky_pipe[2];
  ASSERT_EQ(::pipe(leaky_pipe), 0);
  // `[` is a shell builtin, so /proc/self is the shell itself. The input is read first: a child
  // that ended without reading it could turn the run into a broken pipe.
  std::string script = "cat >/dev/null;";
  for (int fd = 3; fd < 64; ++fd)
    script += "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && echo " + std::to_string(fd) + ";";
  script += "true";
  for (const auto input : {platform::ChildInput::nullDevice, platform::ChildInput::pipe}) {
    platform::SpawnOptions options;
    options.input = input;
    options.input_bytes = "data";
    const auto outcome = platform::run_process({"/bin/sh", {"-c", script}}, options);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->out, "");
  }
  ::close(leaky);
  ::close(leaky_pipe[0]);
  ::close(leaky_pipe[1]);
}

TEST(RunProcess, ChildThatStopsReadingGivesAWriteFailureAndIsStillReaped) {
  // A refusing elevation program ends without reading its input; more input than a pipe holds
  // then fails to be written. This process must survive the broken pipe and leave no zombie.
  const std::string input = big_text(1 << 20);
  const auto result = platform::run_elevated({"/bin/sh", {"-c", "exit 126"}}, input);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ZtError::elevation_failed("Broken pipe (os error 32)"));
  EXPECT_TRUE(no_children_within(std::chrono::seconds(5)));
}

class BootstrapToken : public ::testing::Test {
 protected:
  TempDir root;
  std::filesystem::path data = root / "data";
  std::filesystem::path home = root / "home";
  std::filesystem::path copy = home / ".zeroTierOneAuthToken";

  void SetUp() override {
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home);
  }
  // An elevation program that runs its command unelevated (or refuses with `refuse`).
  LinuxPlatform platform(bool refuse = false) {
    const auto pkexec = write_script(root / "pkexec", refuse ? "exit 126" : "exec \"$@\"");
    return LinuxPlatform(data, home, {.pkexec = pkexec.string()});
  }
};

TEST_F(BootstrapToken, WritesTheBareTokenWithMode0600WhateverWasThere) {
  write_file(data / "authtoken.secret", "  tok3n-abc\n");
  write_file(copy, "old token that is longer\n");
  ::chmod(copy.c_str(), 0664);
  const auto result = platform().bootstrap_token();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "tok3n-abc");
  EXPECT_EQ(read_file(copy), "tok3n-abc");
  EXPECT_EQ(mode_of(copy), 0600u);
}

TEST_F(BootstrapToken, ReplacesASymbolicLinkWithoutTouchingItsTarget) {
  write_file(data / "authtoken.secret", "new-token");
  const auto target = root / "elsewhere";
  write_file(target, "precious");
  ::chmod(target.c_str(), 0644);
  std::filesystem::create_symlink(target, copy);
  ASSERT_TRUE(platform().bootstrap_token().has_value());
  EXPECT_FALSE(std::filesystem::is_symlink(copy));
  EXPECT_EQ(read_file(copy), "new-token");
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(mode_of(target), 0644u);
}

TEST_F(BootstrapToken, FailuresLeaveTheOldCopy) {
  struct Case {
    const char* name;
    std::optional<std::string> secret;  // none: no service file
    bool refuse;
    ZtError expected;
  };
  const Case cases[] = {
      {"white space only", " \n\t\n", false,
       ZtError::platform_io("authtoken.secret was empty or unreadable")},
      {"empty", "", false, ZtError::platform_io("authtoken.secret was empty or unreadable")},
      {"line breaks inside", "tok\r\nX-Injected: 1\n", false,
       ZtError::platform_io("authtoken.secret was empty or unreadable")},
      {"NUL inside", std::string("tok\0en", 6), false,
       ZtError::platform_io("authtoken.secret was empty or unreadable")},
      {"prompt dismissed", "tok", true, ZtError::elevation_denied()},
      {"no service file", std::nullopt, false,
       ZtError::elevation_failed("/usr/bin/cat: " + (data / "authtoken.secret").string() +
                                 ": No such file or directory")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(data / "authtoken.secret");
    if (c.secret) write_file(data / "authtoken.secret", *c.secret);
    write_file(copy, "old");
    ::chmod(copy.c_str(), 0640);
    const auto result = platform(c.refuse).bootstrap_token();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error();
    EXPECT_EQ(read_file(copy), "old") << c.name;
    EXPECT_EQ(mode_of(copy), 0640u) << c.name;
  }
}

// The copy takes no more than a token file can hold (4 KiB): a service file that goes on is
// refused as unreadable, the elevated program is ended by its next write, and the old copy stays.
TEST_F(BootstrapToken, AFileThatGoesOnIsRefusedAndTheProgramEnded) {
  const auto secret = data / "authtoken.secret";
  const auto unreadable = ZtError::platform_io("authtoken.secret was empty or unreadable");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<std::string> token;  // none: refused
  };
  pid_t feeder = -1;
  const Case cases[] = {
      {"exactly 4 KiB", [&] { write_file(secret, std::string(4096, 't')); },
       std::string(4096, 't')},
      {"4 KiB and a line feed", [&] { write_file(secret, std::string(4096, 't') + "\n"); },
       std::nullopt},
      {"20 MB file", [&] { write_file(secret, std::string(20u << 20, 'a')); }, std::nullopt},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", secret); },
       std::nullopt},
      {"FIFO fed 200 MB",
       [&] {
         ASSERT_EQ(::mkfifo(secret.c_str(), 0600), 0);
         feeder = ::fork();
         if (feeder == 0) {
           // Its writes end it once nobody reads the FIFO any more.
           const int fd = ::open(secret.c_str(), O_WRONLY);
           static char block[65536];
           std::memset(block, 'f', sizeof block);
           for (int i = 0; fd >= 0 && i < 3200; ++i) {
             if (::write(fd, block, sizeof block) < 0) break;
           }
           ::_exit(0);
         }
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(secret);
    feeder = -1;
    c.make();
    write_file(copy, "old");
    ::chmod(copy.c_str(), 0640);
    const auto result = platform().bootstrap_token();
    if (feeder > 0) {
      int status = 0;
      ASSERT_EQ(::waitpid(feeder, &status, 0), feeder) << c.name;
    }
    EXPECT_TRUE(no_children_within(std::chrono::seconds(60))) << c.name;
    if (c.token) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.token) << c.name;
      EXPECT_EQ(read_file(copy), *c.token) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), unreadable) << c.name << ": " << result.error();
    EXPECT_EQ(read_file(copy), "old") << c.name;
    EXPECT_EQ(mode_of(copy), 0640u) << c.name;
  }
}

TEST_F(BootstrapToken, DirectoryAtTheCopysPathCannotBeCleared) {
  write_file(data / "authtoken.secret", "tok");
  std::filesystem::create_directory(copy);
  const auto result = platform().bootstrap_token();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error(),
      ZtError::platform_io("could not clear existing token file: Is a directory (os error 21)"));
}

TEST_F(BootstrapToken, MissingHomeDirectoryCannotHoldTheCopy) {
  write_file(data / "authtoken.secret", "tok");
  std::filesystem::remove(home);
  const auto result = platform().bootstrap_token();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error(),
      ZtError::platform_io("could not create token file: No such file or directory (os error 2)"));
}

TEST(ReadLocalConf, MissingUnreadableAndUntrimmed) {
  TempDir dir;
  const LinuxPlatform p(dir.path(), dir / "home");
  const auto missing = p.read_local_conf();
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);

  write_file(dir / "local.conf", "  {\n  \"settings\": {}\n}\n\n");
  const auto text = p.read_local_conf();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "  {\n  \"settings\": {}\n}\n\n");

  write_file(dir / "local.conf", "{\"x\": \"\xff\"}");
  EXPECT_EQ(p.read_local_conf().error().message(),
            "platform I/O error: local.conf exists but is not readable: stream did not contain "
            "valid UTF-8");

  std::filesystem::remove(dir / "local.conf");
  std::filesystem::create_directory(dir / "local.conf");
  EXPECT_EQ(
      p.read_local_conf().error(),
      ZtError::platform_io("local.conf exists but is not readable: Is a directory (os error 21)"));
}

// The replacement script runs under a stand-in elevation program that runs it unelevated with a
// directory of stand-in tools first on the search path; the script finds systemctl, and the tools
// a test makes fail, there.
class LocalConfWrite : public ::testing::Test {
 protected:
  TempDir root;
  // A data directory whose name is shell syntax: it must stay a plain argument.
  std::filesystem::path data = root / "zt data $(touch PWNED) `id`";
  std::filesystem::path bin = root / "bin";
  std::filesystem::path conf = data / "local.conf";
  std::filesystem::path systemctl_log = root / "systemctl.log";

  void SetUp() override {
    std::filesystem::create_directories(data);
    fake_tool("systemctl", "echo \"$*\" >> " + sh_quote(systemctl_log.string()));
  }
  // An empty data directory, no stand-in tools but systemctl, and no restart logged yet.
  void start_afresh() {
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    std::filesystem::remove_all(bin);
    std::filesystem::remove(systemctl_log);
    SetUp();
  }
  void fake_tool(const std::string& name, const std::string& body) {
    write_script(bin / name, body);
  }
  LinuxPlatform platform() {
    const auto pkexec = write_script(
        root / "pkexec", "PATH=" + sh_quote(bin.string()) + ":$PATH; export PATH; exec \"$@\"");
    return LinuxPlatform(data, root / "home", {.pkexec = pkexec.string()});
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data))
      if (entry.path().filename() != "local.conf") names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(LocalConfWrite, ContentsArriveUnchangedAndReplaceTheFileByRename) {
  write_file(conf, "old contents");
  ::chmod(conf.c_str(), 0640);
  // A descriptor on the old file sees the old bytes afterwards only if the file was replaced,
  // not rewritten in place.
  const int old_fd = ::open(conf.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  const std::string contents = big_text(1 << 20);
  const auto result = platform().write_local_conf_and_restart(contents);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(conf), contents);
  EXPECT_EQ(mode_of(conf), 0640u);
  EXPECT_EQ(read_file("/proc/self/fd/" + std::to_string(old_fd)), "old contents");
  ::close(old_fd);
  EXPECT_EQ(read_file(systemctl_log), "restart zerotier-one\n");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(std::filesystem::exists(root / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists(data / "PWNED"));
}

// The new file takes the permission bits and owner "local.conf" had; without a regular file there
// (none, or a link) it is 0644 and belongs to whoever runs the script (root when elevated).
TEST_F(LocalConfWrite, TheFileKeepsItsModeAndOwner) {
  const auto other = root / "other";
  write_file(other, "not ours");
  ::chmod(other.c_str(), 0600);
  struct Case {
    const char* name;
    std::optional<::mode_t> before;  // none: no file; 0: a link to `other`
    ::mode_t after;
  };
  const Case cases[] = {
      {"0600 stays 0600", 0600, 0600}, {"0644 stays 0644", 0644, 0644},
      {"0400 stays 0400", 0400, 0400}, {"no file gives 0644", std::nullopt, 0644},
      {"a link gives 0644", 0, 0644},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(conf);
    if (c.before == ::mode_t{0}) {
      std::filesystem::create_symlink(other, conf);
    } else if (c.before) {
      write_file(conf, "old");
      ::chmod(conf.c_str(), *c.before);
    }
    const auto result = platform().write_local_conf_and_restart("new");
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_FALSE(std::filesystem::is_symlink(conf)) << c.name;
    EXPECT_EQ(read_file(conf), "new") << c.name;
    EXPECT_EQ(mode_of(conf), c.after) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(conf.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid()) << c.name;
    EXPECT_TRUE(leftovers() == std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(read_file(other), "not ours");
  EXPECT_EQ(mode_of(other), 0600u);
}

// Whoever owns the data directory may put links at the names a script would write to. The
// stand-in elevation program plants them just before it becomes the script's shell, so "$$"
// there is the shell's process id: a link sits at the name a temporary file named after it would
// take, and at the names of the neighbouring process ids, each pointing at a private file.
TEST_F(LocalConfWrite, PlantedLinksAreNeverFollowed) {
  const auto target = root / "private";
  write_file(target, "secret");
  ::chmod(target.c_str(), 0600);
  write_file(conf, "old");
  ::chmod(conf.c_str(), 0600);
  const auto pkexec = write_script(root / "pkexec-planting",
                                   "PATH=" + sh_quote(bin.string()) + ":$PATH; export PATH\n" +
                                       "i=$(($$ - 20)); while [ $i -le $(($$ + 20)) ]; do\n"
                                       "  ln -s " +
                                       sh_quote(target.string()) + " " + sh_quote(conf.string()) +
                                       ".quellmar.$i.tmp\n"
                                       "  i=$((i + 1)); done\n"
                                       "exec \"$@\"\n");
  const LinuxPlatform p(data, root / "home", {.pkexec = pkexec.string()});
  const auto result = p.write_local_conf_and_restart("merged text");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(target), "secret");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::is_symlink(conf));
  EXPECT_EQ(read_file(conf), "merged text");
  EXPECT_EQ(mode_of(conf), 0600u);
  std::size_t links = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path() == conf) continue;
    ASSERT_TRUE(entry.is_symlink()) << entry.path();
    EXPECT_EQ(std::filesystem::read_symlink(entry.path()), target);
    ++links;
  }
  EXPECT_EQ(links, 41u);
}

// Whoever owns the data directory may swap "local.conf" for a link at any moment: before the run,
// or while it runs (here by stand-ins that plant the link and then run the real tool: when the
// script looks at the file, and while the new contents are copied). The new file always replaces
// the link itself; nothing outside the data directory is created, written or moved.
TEST_F(LocalConfWrite, ALinkAtLocalConfIsReplacedNeverFollowed) {
  const auto outside_dir = root / "outside";
  const auto outside_file = root / "outside.conf";
  const auto missing = root / "missing.conf";
  struct Case {
    const char* name;
    const char* planter;  // none: planted before the run
    std::filesystem::path target;
  };
  const Case cases[] = {
      {"link to a directory, before", nullptr, outside_dir},
      {"link to a file, before", nullptr, outside_file},
      {"dangling link, before", nullptr, missing},
      {"link to a directory, while looked at", "stat", outside_dir},
      {"link to a file, while looked at", "stat", outside_file},
      {"link to a directory, while copied", "dd", outside_dir},
      {"link to a file, while copied", "dd", outside_file},
      {"dangling link, while copied", "dd", missing},
  };
  for (const auto& c : cases) {
    start_afresh();
    std::filesystem::remove_all(outside_dir);
    std::filesystem::create_directories(outside_dir);
    ::chmod(outside_dir.c_str(), 0700);
    write_file(outside_file, "elsewhere");
    ::chmod(outside_file.c_str(), 0600);
    write_file(conf, "old");
    ::chmod(conf.c_str(), 0600);
    if (c.planter) {
      fake_tool(c.planter, "rm -f -- " + sh_quote(conf.string()) + "; ln -s -- " +
                               sh_quote(c.target.string()) + " " + sh_quote(conf.string()) +
                               "; exec /usr/bin/" + c.planter + " \"$@\"");
    } else {
      std::filesystem::remove(conf);
      std::filesystem::create_symlink(c.target, conf);
    }
    const auto result = platform().write_local_conf_and_restart("merged");
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_FALSE(std::filesystem::is_symlink(conf)) << c.name;
    EXPECT_EQ(read_file(conf), "merged") << c.name;
    // A link passes on no permission bits, whatever its own read as; the regular file the script
    // looked at before the link came passes on its own.
    EXPECT_EQ(mode_of(conf), std::string_view(c.planter ? c.planter : "") == "dd" ? 0600u : 0644u)
        << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(outside_dir)) << c.name;
    EXPECT_EQ(mode_of(outside_dir), 0700u) << c.name;
    EXPECT_EQ(read_file(outside_file), "elsewhere") << c.name;
    EXPECT_EQ(mode_of(outside_file), 0600u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(missing))) << c.name;
    EXPECT_EQ(read_file(systemctl_log), "restart zerotier-one\n") << c.name;
  }
}

// A directory at "local.conf" is not replaced and nothing is moved into it.
TEST_F(LocalConfWrite, ADirectoryAtLocalConfStopsTheScript) {
  std::filesystem::create_directory(conf);
  const auto result = platform().write_local_conf_and_restart("merged");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::elevationFailed);
  EXPECT_TRUE(std::filesystem::is_directory(conf));
  EXPECT_TRUE(std::filesystem::is_empty(conf));
  EXPECT_FALSE(std::filesystem::exists(systemctl_log));
}

TEST_F(LocalConfWrite, SmallAndEmptyContentsAreWrittenExactly) {
  for (const std::string& contents :
       {std::string("{\n  \"settings\": {\n    \"primaryPort\": 9993\n  }\n}"),
        std::string("\u00e9\0\xff", 4), std::string()}) {
    ASSERT_TRUE(platform().write_local_conf_and_restart(contents).has_value());
    EXPECT_EQ(read_file(conf), contents);
    EXPECT_EQ(mode_of(conf), 0644u);
  }
}

// Until the rename, "local.conf" is the old file whole; a failed step leaves it so.
TEST_F(LocalConfWrite, AFailingStepStopsTheScript) {
  struct Case {
    const char* name;
    const char* tool;
    const char* body;
    bool replaced;
    bool restart_logged;
    bool temp_left;
    ZtError expected;
  };
  const Case cases[] = {
      {"copy fails half way", "dd",
       "head -c 2 | /usr/bin/dd \"$@\"; echo 'dd: error writing: No space left on device' >&2; "
       "exit 1",
       false, false, true, ZtError::elevation_failed("dd: error writing: No space left on device")},
      {"owner change fails", "chown", "echo 'chown: denied' >&2; exit 1", false, false, true,
       ZtError::elevation_failed("chown: denied")},
      {"move fails", "mv", "echo 'mv: cannot move' >&2; exit 1", false, false, true,
       ZtError::elevation_failed("mv: cannot move")},
      {"restart fails", "systemctl",
       "echo 'Failed to restart zerotier-one.service: Unit zerotier-one.service not found.' >&2; "
       "exit 5",
       true, false, false,
       ZtError::elevation_failed(
           "Failed to restart zerotier-one.service: Unit zerotier-one.service not found.")},
  };
  for (const auto& c : cases) {
    start_afresh();
    fake_tool(c.tool, c.body);
    write_file(conf, "old");
    ::chmod(conf.c_str(), 0600);
    const auto result = platform().write_local_conf_and_restart("new text");
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error();
    EXPECT_EQ(read_file(conf), c.replaced ? "new text" : "old") << c.name;
    EXPECT_EQ(mode_of(conf), 0600u) << c.name;
    EXPECT_EQ(std::filesystem::exists(systemctl_log), c.restart_logged) << c.name;
    EXPECT_EQ(leftovers().size(), c.temp_left ? 1u : 0u) << c.name;
  }
}

TEST_F(LocalConfWrite, DismissedPromptChangesNothing) {
  write_file(conf, "old");
  // A real prompt keeps its input open while the person decides; a stand-in that exited at once
  // could end before the text is written and turn the refusal into a broken pipe.
  const auto pkexec = write_script(root / "refuse", "cat >/dev/null; exit 126");
  const LinuxPlatform p(data, root / "home", {.pkexec = pkexec.string()});
  EXPECT_EQ(p.write_local_conf_and_restart("new").error(), ZtError::elevation_denied());
  EXPECT_EQ(read_file(conf), "old");
  EXPECT_FALSE(std::filesystem::exists(systemctl_log));
}

}  // namespace
