/*
 * Tests the reading, writing and serialising of notification preferences, each against files under
 * a temporary directory. Reading falls back to default-constructed NotificationPrefs for a missing
 * file and for any text that is not one complete, well-formed record, and prefs_from_text reports
 * why the text was rejected. Writing is checked for its exact pretty-printed layout, creation of
 * missing parent directories, no leftover ".tmp" sibling, unknown keys dropped on rewrite, and
 * platformIo errors that leave the old target as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "notifier/notification.hpp"
#include "notifier/prefs.hpp"
#include "support/files.hpp"
#include "zt/error/zt_error.hpp"

namespace {

namespace fs = std::filesystem;
using notifier::NotificationPrefs;
using test_support::TempDir;

// Builds default prefs with one switch changed through a pointer to member, so a table row names
// only the field it differs in; with(&NotificationPrefs::enabled, false) is the defaults with
// enabled off.
NotificationPrefs with(bool NotificationPrefs::*member, bool value) {
  NotificationPrefs p;
  p.*member = value;
  return p;
}

TEST(NotificationPrefsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "quellmar" / "notifications.json";
  EXPECT_EQ(notifier::read_notification_prefs(file), NotificationPrefs{});
  // Reading must not create the "quellmar" directory as a side effect.
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(NotificationPrefsFile, ReadForms) {
  // Defaults with enabled off: "[false, true]" maps elements by position, so the first sets
  // enabled, the second matches nodeUpDown's default, and the switches not given keep their
  // defaults.
  NotificationPrefs array_form;
  array_form.enabled = false;
  const NotificationPrefs defaults;
  struct Case {
    const char* name;
    std::string text;
    NotificationPrefs want;
  };
  // A duplicated unknown key ("x") is accepted while a duplicated known switch is not, and an
  // unknown key alone ("dns") leaves the defaults. Eight array elements is one more than the seven
  // switches, so it is rejected.
  const Case cases[] = {
      {"only enabled off", R"({"enabled": false})", with(&NotificationPrefs::enabled, false)},
      {"extra keys ignored, even twice",
       R"({"x": 1, "relayWarnings": false, "x": [true], "nested": {"enabled": true}})",
       with(&NotificationPrefs::relayWarnings, false)},
      {"array form, trailing switches on", "[false, true]", array_form},
      {"empty array", "[]", defaults},
      {"surrounding white space", "\n  {\"dns\": 1}\n\t", defaults},
      // Broken files count as a whole: the valid part is not applied.
      {"switch given twice", R"({"enabled": false, "enabled": false})", defaults},
      {"string value", R"({"enabled": false, "nodeUpDown": "false"})", defaults},
      {"null value", R"({"enabled": false, "nodeUpDown": null})", defaults},
      {"trailing comma", "{\"enabled\": false,}", defaults},
      {"eight array elements", "[false,true,true,true,true,true,true,true]", defaults},
      {"array element not a boolean", "[false, 0]", defaults},
      {"not an object", "false", defaults},
      {"second value after the object", R"({"enabled": false} {})", defaults},
      {"empty file", "", defaults},
      {"invalid UTF-8", "{\"enabled\": false, \"\xff\": 1}", defaults},
  };
  TempDir dir;
  const fs::path file = dir.path() / "notifications.json";
  // One file is overwritten for every row, so a single temporary directory serves the whole table;
  // the row name identifies a failure.
  for (const auto& c : cases) {
    test_support::write_file(file, c.text);
    EXPECT_EQ(notifier::read_notification_prefs(file), c.want) << c.name;
  }
}

TEST(NotificationPrefsFile, ReaderNamesTheRecord) {
  // A bare number is no record, and the error text is expected to name the struct; a repeated
  // known field is named in backticks.
  const auto r = notifier::prefs_from_text("42");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("struct NotificationPrefs"), std::string::npos) << r.error();
  const auto dup = notifier::prefs_from_text(R"({"accessDenied":true,"accessDenied":true})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `accessDenied`"), std::string::npos) << dup.error();
}

TEST(NotificationPrefsFile, WriteCreatesDirectoryAndPrettyText) {
  TempDir dir;
  const fs::path file = dir.path() / "config" / "quellmar" / "notifications.json";
  NotificationPrefs prefs;
  prefs.nodeUpDown = false;
  prefs.ipAddressChanged = false;
  ASSERT_TRUE(notifier::write_notification_prefs(file, prefs));
  // Expected layout: two-space indent, fields in declaration order, no trailing newline.
  EXPECT_EQ(test_support::read_file(file),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"nodeUpDown\": false,\n"
            "  \"networkJoinedLeft\": true,\n"
            "  \"accessDenied\": true,\n"
            "  \"relayWarnings\": true,\n"
            "  \"networkSettingsChanged\": true,\n"
            "  \"ipAddressChanged\": false\n"
            "}");
  // After a successful write no temporary file stays beside the target.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(notifier::read_notification_prefs(file), prefs);
  // to_json gives the compact form with the same field order as the file.
  EXPECT_EQ(notifier::to_json(prefs),
            R"({"enabled":true,"nodeUpDown":false,"networkJoinedLeft":true,"accessDenied":true,)"
            R"("relayWarnings":true,"networkSettingsChanged":true,"ipAddressChanged":false})");
}

TEST(NotificationPrefsFile, RewriteDropsExtraKeys) {
  TempDir dir;
  const fs::path file = dir.path() / "notifications.json";
  // "theme" has no field in NotificationPrefs, so it cannot survive a read followed by a write,
  // while the known switch keeps its value.
  test_support::write_file(file, R"({"enabled": false, "theme": "dark"})");
  const auto prefs = notifier::read_notification_prefs(file);
  ASSERT_TRUE(notifier::write_notification_prefs(file, prefs));
  const std::string text = test_support::read_file(file);
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_NE(text.find("\"enabled\": false"), std::string::npos);
}

// Tests run as root, so permissions cannot make a write fail; a directory or a file in the way
// does.
TEST(NotificationPrefsFile, WriteFailuresLeaveTheOldFile) {
  const NotificationPrefs off = with(&NotificationPrefs::enabled, false);
  {
    // The temporary file's name is taken by a directory: the target stays as it was.
    TempDir dir;
    const fs::path file = dir.path() / "notifications.json";
    test_support::write_file(file, R"({"relayWarnings": false})");
    // A directory under the temporary file's name makes the write fail with error 21 (EISDIR), and
    // the target keeps its old text.
    fs::create_directory(dir.path() / "notifications.json.tmp");
    const auto r = notifier::write_notification_prefs(file, off);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), zt::error::Kind::platformIo);
    EXPECT_NE(r.error().message().find(" (os error 21)"), std::string::npos) << r.error();
    EXPECT_EQ(test_support::read_file(file), R"({"relayWarnings": false})");
  }
  {
    // The parent "directory" is a file.
    TempDir dir;
    // The parent path is a regular file, so the directory cannot be created; the message carries
    // the "platform I/O error: " prefix.
    test_support::write_file(dir.path() / "quellmar", "not a directory");
    const auto r = notifier::write_notification_prefs(dir.path() / "quellmar" / "n.json", off);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), zt::error::Kind::platformIo);
    EXPECT_EQ(r.error().message().rfind("platform I/O error: ", 0), 0u) << r.error();
    EXPECT_EQ(test_support::read_file(dir.path() / "quellmar"), "not a directory");
  }
  {
    // The target is a directory: the rename fails and the temporary file is removed again.
    TempDir dir;
    const fs::path file = dir.path() / "notifications.json";
    fs::create_directory(file);
    const auto r = notifier::write_notification_prefs(file, off);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), zt::error::Kind::platformIo);
    EXPECT_TRUE(fs::is_directory(file));
    // symlink_status so that even a dangling link under the temporary name would count as left
    // behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "notifications.json.tmp")));
  }
}

}  // namespace
