/*
 * Tests the three lifecycle switches, in the order start on login, start hidden, show tray.
 * normalise merges a requested setting with the stored one. read_lifecycle reads the settings file
 * and falls back to all off on any form it refuses. from_value reports a refused argument as an
 * error message. write_lifecycle writes through a temporary file, creating parent directories on
 * the way, and reports failures as platformIo errors.
 */
#include "lifecycle/lifecycle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "zt/error/zt_error.hpp"

namespace {

namespace fs = std::filesystem;
using lifecycle::LifecycleSettings;
using test_support::TempDir;

// kOff is the value every refused or missing file reads as; kAll is what switching login on
// forces.
constexpr LifecycleSettings kOff{false, false, false};
constexpr LifecycleSettings kAll{true, true, true};

// One normalise row: stored is the setting already saved, requested is the new one, expected is
// what normalise must return.
struct NormaliseCase {
  const char* name;
  LifecycleSettings stored;
  LifecycleSettings requested;
  LifecycleSettings expected;
};

// Login switching on from off forces the other two on; with login already on, the request stands.
// Hidden without the tray is cleared. For example, stored kAll with request {false, true, false}
// gives kOff, because hidden lacks the tray.
TEST(LifecycleNormalise, Table) {
  const NormaliseCase cases[] = {
      {"all on from nothing", kOff, kAll, kAll},
      {"switching login on forces hidden and tray", kOff, {true, false, false}, kAll},
      {"login already on keeps the request",
       {true, true, true},
       {true, false, false},
       {true, false, false}},
      {"hidden needs the tray", kOff, {false, true, false}, kOff},
      {"hidden with tray stays", kOff, {false, true, true}, {false, true, true}},
      {"login off with hidden and no tray", kAll, {false, true, false}, kOff},
      {"login on, stored on, hidden without tray",
       {true, false, false},
       {true, true, false},
       {true, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lifecycle::normalise(c.stored, c.requested), c.expected) << c.name;
  }
}

struct FileCase {
  const char* name;
  const char* text;
  LifecycleSettings expected;
};

// An object may miss keys, which read as false, and may hold unknown keys. An array gives the
// switches in order and is refused beyond three. Null, a wrong type, a repeated key, trailing
// non-space text, an empty file or invalid UTF-8 all read as kOff.
TEST(LifecycleRead, FileForms) {
  const FileCase cases[] = {
      {"all three", R"({"startOnLogin":true,"startHidden":true,"showTray":true})", kAll},
      {"hand-written hidden without tray",
       R"({"startHidden":true,"showTray":false})",
       {false, true, false}},
      {"extra key", R"({"theme":"dark","showTray":true})", {false, false, true}},
      {"null for a switch", R"({"startOnLogin":true,"showTray":null})", kOff},
      {"bare number", "5", kOff},
      {"trailing text", R"({"showTray":true} x)", kOff},
      {"trailing white space", "{\"showTray\":true}\n\t ", {false, false, true}},
      {"array of one", "[true]", {true, false, false}},
      {"array of four", "[true,true,true,true]", kOff},
      {"string value", R"({"showTray":true,"startOnLogin":"yes"})", kOff},
      {"key twice", R"({"showTray":true,"showTray":true})", kOff},
      {"empty file", "", kOff},
      {"not UTF-8", "{\"showTray\":true,\"x\":\"\xff\"}", kOff},
  };
  // One directory and one file serve all rows; each write replaces the previous row's text.
  TempDir dir;
  const fs::path file = dir.path() / "lifecycle.json";
  for (const auto& c : cases) {
    test_support::write_file(file, c.text);
    EXPECT_EQ(lifecycle::read_lifecycle(file), c.expected) << c.name;
  }
  // A missing path and a directory at the path both read as all off, the same as a malformed file.
  EXPECT_EQ(lifecycle::read_lifecycle(dir.path() / "missing.json"), kOff);
  EXPECT_EQ(lifecycle::read_lifecycle(dir.path()), kOff) << "a directory";
}

// from_value accepts the same object and array forms as the file reader but returns an error
// instead of falling back.
TEST(LifecycleArgument, AcceptedAndRefusedForms) {
  EXPECT_EQ(lifecycle::from_value(nlohmann::json::parse("[true]")),
            (LifecycleSettings{true, false, false}));
  EXPECT_EQ(lifecycle::from_value(nlohmann::json::parse(R"({"showTray":true,"other":[1]})")),
            (LifecycleSettings{false, false, true}));

  for (const char* text : {"[true,true,true,true]", R"({"startHidden":"yes"})", "null", "1"}) {
    auto read = lifecycle::from_value(nlohmann::json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    // Only the wrong-type field is exempt from the message check; the other refusals must name the
    // target struct.
    if (std::string(text) != R"({"startHidden":"yes"})") {
      EXPECT_NE(read.error().find("struct LifecycleSettings"), std::string::npos) << read.error();
    }
  }
}

// The parent chain a/b/quellmar does not exist yet, so the write must create it. The output is
// two-space indented JSON in a fixed key order, with no trailing newline.
TEST(LifecycleWrite, FileFormatAndRoundTrip) {
  TempDir dir;
  const fs::path file = dir.path() / "a" / "b" / "quellmar" / "lifecycle.json";
  ASSERT_TRUE(lifecycle::write_lifecycle(file, {true, false, true}).has_value());
  EXPECT_EQ(test_support::read_file(file),
            "{\n  \"startOnLogin\": true,\n  \"startHidden\": false,\n  \"showTray\": true\n}");
  // The temporary file is the target path plus ".tmp" and must be gone after a successful write.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(lifecycle::read_lifecycle(file), (LifecycleSettings{true, false, true}));

  // Replacing keeps no extra keys.
  test_support::write_file(file, R"({"theme":"dark","startOnLogin":true})");
  // The existing file's keys are not merged, so "theme" disappears.
  ASSERT_TRUE(lifecycle::write_lifecycle(file, kOff).has_value());
  EXPECT_EQ(test_support::read_file(file),
            "{\n  \"startOnLogin\": false,\n  \"startHidden\": false,\n  \"showTray\": false\n}");
}

// A plain file stands where the parent directory must go, so creating the directory fails.
TEST(LifecycleWrite, UnwritableDirectoryIsPlatformIo) {
  TempDir dir;
  const fs::path blocker = dir.path() / "quellmar";
  test_support::write_file(blocker, "not a directory");
  auto written = lifecycle::write_lifecycle(blocker / "lifecycle.json", kAll);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), zt::error::Kind::platformIo);
  // The message must carry the operating system's error code text.
  EXPECT_NE(written.error().message().find("(os error "), std::string::npos)
      << written.error().message();
  // The failed write must leave the blocking file's contents alone.
  EXPECT_EQ(test_support::read_file(blocker), "not a directory");
}

TEST(LifecycleWrite, RenameFailureRemovesTheTemporaryFile) {
  TempDir dir;
  // The target is a non-empty directory, so the rename over it fails after the temporary write.
  const fs::path target = dir.path() / "lifecycle.json";
  // The subdirectory makes the target directory non-empty, so the rename over it cannot succeed.
  fs::create_directories(target / "inside");
  auto written = lifecycle::write_lifecycle(target, kAll);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), zt::error::Kind::platformIo);
  // symlink_status also reports a dangling link, so no leftover of any kind is allowed at the
  // temporary path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "lifecycle.json.tmp")));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

}  // namespace
