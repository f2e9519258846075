// Every file the program reads, replaced by something that is not a small regular file: each reader
// must return at once with what it gives for an unreadable file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "lifecycle/lifecycle.hpp"
#include "notifier/notification.hpp"
#include "notifier/prefs.hpp"
#include "platform/linux_platform.hpp"
#include "support/files.hpp"
#include "zt/client/port_guard.hpp"
#include "zt/error/zt_error.hpp"

namespace {

using test_support::TempDir;
using test_support::write_file;

// Four kinds of entry that are not a small regular file; each one is put, in turn, where a reader
// expects its file.
enum class Kind { directory, fifo, link_to_dev_zero, huge_sparse_file };

// Gives the label used in SCOPED_TRACE, so a failure names the kind. The trailing "?" is reached
// only for a value outside the four enumerators.
const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::directory:
      return "directory";
    case Kind::fifo:
      return "FIFO";
    case Kind::link_to_dev_zero:
      return "link to /dev/zero";
    case Kind::huge_sparse_file:
      return "200 MB file";
  }
  return "?";
}

// Parent directories are created first because reader paths such as
// home/.config/quellmar/lifecycle.json and proc/net/tcp lie below directories the loop does not
// make.
void make(Kind kind, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case Kind::directory:
      std::filesystem::create_directory(path);
      break;
    case Kind::fifo:
      // An ASSERT in a void helper returns only from make. The failure is recorded, but the
      // reader's check still runs against whatever is at the path.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::link_to_dev_zero:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
    case Kind::huge_sparse_file:
      // Writes one byte, then extends the file to 200 << 20 = 209,715,200 bytes with resize_file.
      // The file reports a large size while its content starts with "{" followed by zero bytes.
      write_file(path, "{");
      std::filesystem::resize_file(path, std::uintmax_t{200} << 20);
      break;
  }
}

TEST(SpecialFiles, EveryReaderTreatsThemAsUnreadable) {
  struct Reader {
    const char* name;
    std::filesystem::path file;  // relative to the scratch directory
    std::function<void(const std::filesystem::path& root)> check;
  };
  // Builds a fresh LinuxPlatform on each call, with its data and home directories both under the
  // scratch root.
  const auto platform = [](const std::filesystem::path& root) {
    return platform::linux::LinuxPlatform(root / "data", root / "home");
  };
  // Each entry pairs the path that gets replaced with the result its reader must give when that
  // path cannot be read.
  const Reader readers[] = {
      {"user token copy", "home/.zeroTierOneAuthToken",
       [&](const auto& root) {
         // The service token in the data directory stays readable. With the user copy replaced,
         // discover_token must return this one.
         write_file(root / "data/authtoken.secret", "service-token");
         EXPECT_EQ(platform(root).discover_token(), "service-token");
       }},
      {"port file", "data/zerotier-one.port",
       [&](const auto& root) { EXPECT_EQ(platform(root).discover_port(), 9993); }},
      {"local.conf", "data/local.conf",
       [&](const auto& root) {
         // The reader returns an error rather than an empty configuration. Only the prefix of the
         // detail is compared, because the text after it differs by kind.
         const auto text = platform(root).read_local_conf();
         ASSERT_FALSE(text.has_value());
         EXPECT_TRUE(text.error().detail().starts_with("local.conf exists but is not readable: "))
             << text.error().detail();
       }},
      {"lifecycle.json", "home/.config/quellmar/lifecycle.json",
       [](const auto& root) {
         // An unreadable lifecycle.json yields a default-constructed LifecycleSettings, compared
         // by value.
         EXPECT_EQ(lifecycle::read_lifecycle(root / "home/.config/quellmar/lifecycle.json"),
                   lifecycle::LifecycleSettings{});
       }},
      {"notifications.json", "home/.config/quellmar/notifications.json",
       [](const auto& root) {
         EXPECT_EQ(
             notifier::read_notification_prefs(root / "home/.config/quellmar/notifications.json"),
             notifier::NotificationPrefs{});
       }},
      {"socket table", "proc/net/tcp",
       [](const auto& root) {
         // The socket table reader is given a path under the scratch root and must return an empty
         // string for every kind.
         EXPECT_EQ(zt::client::read_socket_table((root / "proc/net/tcp").c_str()), "");
       }},
  };
  // Every kind is combined with every reader, 4 × 6 = 24 runs. Each run gets its own TempDir, so
  // nothing made for one run is seen by the next.
  for (const Kind kind :
       {Kind::directory, Kind::fifo, Kind::link_to_dev_zero, Kind::huge_sparse_file}) {
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " as " + name_of(kind));
      TempDir root;
      std::filesystem::create_directories(root / "data");
      std::filesystem::create_directories(root / "home");
      make(kind, root / reader.file);
      reader.check(root.path());
    }
  }
}

// A link planted where a writer stages its new content must be replaced, never written through.
TEST(SpecialFiles, WritersReplaceALinkAtTheirTemporaryFile) {
  // Each writer takes the home directory and reports only whether its write succeeded.
  struct Writer {
    const char* name;
    std::filesystem::path file;  // relative to the home directory
    std::function<bool(const std::filesystem::path& home)> write;
  };
  const Writer writers[] = {
      {"lifecycle.json", ".config/quellmar/lifecycle.json",
       [](const auto& home) {
         return lifecycle::write_lifecycle(home / ".config/quellmar/lifecycle.json",
                                           lifecycle::LifecycleSettings{true, true, true})
             .has_value();
       }},
      {"notifications.json", ".config/quellmar/notifications.json",
       [](const auto& home) {
         return notifier::write_notification_prefs(home / ".config/quellmar/notifications.json",
                                                   notifier::NotificationPrefs{})
             .has_value();
       }},
      {"autostart entry", ".config/autostart/quellmar.desktop",
       [](const auto& home) {
         // The home directory is passed as home itself, so the autostart entry lands at the file
         // named above.
         return platform::linux::LinuxPlatform(home / "data", home).set_autostart(true).has_value();
       }},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    TempDir home;
    const auto file = home / writer.file;
    std::filesystem::create_directories(file.parent_path());
    write_file(home / "victim", "precious");
    // The staging name is the target plus ".tmp". A symlink to victim is planted there before the
    // write.
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    std::filesystem::create_symlink(home / "victim", temporary);

    // After a successful write, victim must keep its content, the target must be a real file
    // rather than the link, no ".tmp" may remain, and the target must hold something.
    ASSERT_TRUE(writer.write(home.path()));
    EXPECT_EQ(test_support::read_file(home / "victim"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_NE(test_support::read_file(file), "");
  }
}

}  // namespace
