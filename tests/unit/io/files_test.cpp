#include "io/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Binds a Unix socket at `path` (a socket file on disk) and returns its descriptor.
int bind_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind";
  return fd;
}

TEST(IoReadFile, OnlyRegularFilesWithinTheLimitAreRead) {
  TempDir dir;
  write_file(dir / "small", "abc");
  write_file(dir / "exact", std::string(64, 'x'));
  write_file(dir / "big", std::string(65, 'x'));
  std::filesystem::create_directory(dir / "dir");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(dir / "small", dir / "link");
  const int sock = bind_socket(dir / "sock");

  struct Case {
    const char* name;
    int error;  // 0: read
    std::string content;
  };
  const Case cases[] = {
      {"small", 0, "abc"},  {"exact", 0, std::string(64, 'x')},
      {"link", 0, "abc"},  // links to regular files are followed
      {"big", EFBIG, ""},   {"missing", ENOENT, ""},
      {"dir", EISDIR, ""},  {"fifo", EINVAL, ""},  // no writer: must not wait for one
      {"zero", EINVAL, ""}, {"sock", ENXIO, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = io::read_file(dir / c.name, 64);
    if (c.error == 0) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.content);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
  ::close(sock);
}

TEST(IoReadFile, KernelTablesAreReadWholeAndOnlyFromProc) {
  const auto table = io::read_file("/proc/self/status", 1 << 20, io::Source::kernel_table);
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_TRUE(table->starts_with("Name:")) << *table;
  // Its size shows as 0, so only the read itself can hold it to the limit.
  const auto capped = io::read_file("/proc/self/status", 8, io::Source::kernel_table);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error(), EFBIG);

  TempDir dir;
  write_file(dir / "tcp", "header\n");
  const auto fake = io::read_file(dir / "tcp", 1 << 20, io::Source::kernel_table);
  ASSERT_FALSE(fake.has_value());
  EXPECT_EQ(fake.error(), EINVAL);
}

TEST(IoReplaceFile, WritesThroughAFreshTemporaryAndNeverFollowsALink) {
  TempDir dir;
  const auto target = dir / "settings.json";
  const auto temporary = io::temporary_sibling(target);
  EXPECT_EQ(temporary, dir / "settings.json.tmp");

  // A stale temporary file and a planted link there are both replaced, the link's target untouched.
  write_file(dir / "victim", "precious");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "stale file");
    if (link) {
      std::filesystem::create_symlink(dir / "victim", temporary);
    } else {
      write_file(temporary, "stale and longer than the new text");
    }
    ASSERT_TRUE(io::replace_file(target, "new").has_value());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(read_file(dir / "victim"), "precious");
  }

  // The mode applies to the new file (reduced by the umask).
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(io::replace_file(target, "x", 0600).has_value());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A directory where the temporary file goes stops the write; the target is left as it was.
  std::filesystem::create_directory(temporary);
  const auto blocked = io::replace_file(target, "other");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(read_file(target), "x");
}

// A write that fails (here a file-size limit standing in for a full disk) or a rename that fails
// leaves the target as it was and no temporary file behind. The limit is set in a child process of
// its own, which reports what it saw in its exit status.
TEST(IoReplaceFile, AFailedWriteOrRenameRemovesTheTemporaryFile) {
  TempDir dir;
  const auto target = dir / "lifecycle.json";
  const auto temporary = io::temporary_sibling(target);
  write_file(target, "old");
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
    const auto r = io::replace_file(target, std::string(4096, 'n'));
    if (r.has_value()) ::_exit(3);
    if (r.error() != EFBIG) ::_exit(4);
    if (::access(temporary.c_str(), F_OK) == 0) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: written, 4: other error, 5: temporary left";
  EXPECT_EQ(read_file(target), "old");

  std::filesystem::remove(target);
  std::filesystem::create_directories(target / "inside");
  const auto renamed = io::replace_file(target, "new");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
}

TEST(IoCreateExclusive, RefusesAnythingAlreadyThere) {
  TempDir dir;
  std::filesystem::create_symlink(dir / "absent", dir / "dangling");
  write_file(dir / "file", "x");
  for (const char* name : {"dangling", "file"}) {
    const auto fd = io::create_exclusive(dir / name, 0600);
    ASSERT_FALSE(fd.has_value()) << name;
    EXPECT_EQ(fd.error(), EEXIST) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  const auto fd = io::create_exclusive(dir / "new", 0600);
  ASSERT_TRUE(fd.has_value());
  EXPECT_TRUE(io::write_all_and_close(*fd, "made").has_value());
  EXPECT_EQ(read_file(dir / "new"), "made");
}

}  // namespace
