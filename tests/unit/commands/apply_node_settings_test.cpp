// App::apply_node_settings_inner over a scripted platform: what reaches the elevated write of
// "local.conf" and what comes back when the platform refuses or fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

#include "commands/commands.hpp"
#include "node_settings/node_settings.hpp"
#include "support/app_fixture.hpp"
#include "support/node_settings_values.hpp"
#include "zt/error/zt_error.hpp"

namespace {

using node_settings::NodeSettings;
using test_support::AppFixture;
using testing::HasSubstr;
using zt::error::ErrorPayload;
using zt::error::ZtError;

constexpr NodeSettings kDefaults = test_support::kDefaultNodeSettings;
using test_support::with_secondary;

// The whole message for text that parses as JSON but is not an object; the table compares it only
// as a prefix, like every error there.
constexpr const char* kNotObject =
    "platform I/O error: local.conf is not a JSON object \u2014 refusing to overwrite it";
// Ends with ": " because the parser's own account of where it stopped follows, as the broken-JSON
// test below checks.
constexpr const char* kNotJson =
    "platform I/O error: local.conf is not valid JSON \u2014 refusing to overwrite it: ";

// One row of the table: `written` set means the apply must succeed with exactly that text as its
// single write; nullopt means it must fail with a message starting with `error` and write nothing.
struct ApplyCase {
  const char* name;
  std::optional<std::string> local_conf;  // none: no file
  NodeSettings settings;
  std::optional<std::string> written;  // none: nothing may be written
  std::string error;                   // message prefix when refused
};

// What reaches the elevated write, byte for byte, for the "local.conf" texts the service may have.
TEST(ApplyNodeSettings, LocalConfTexts) {
  // The expected texts show the written form: two-space indent, keys sorted at every level, no
  // trailing newline. The settings replace their own keys under "settings", while other keys there
  // and at the top level survive; a "settings" that is null or an array becomes a fresh object.
  // "secondaryPort" is written only with the secondary port on and nonzero; with it off, the
  // file's old value stays, so 40000 is kept although 41000 was asked.
  const ApplyCase cases[] = {
      {"no file", std::nullopt, kDefaults,
       "{\n  \"settings\": {\n    \"allowSecondaryPort\": false,\n    \"allowTcpFallbackRelay\": "
       "true,\n    \"forceTcpRelay\": false,\n    \"portMappingEnabled\": true,\n    "
       "\"primaryPort\": 9993\n  }\n}",
       ""},
      {"other keys at both levels survive, sorted",
       R"({"virtual":{"a":1},"settings":{"softwareUpdate":"disable","primaryPort":1,"interfacePrefixBlacklist":["zt"]},"physical":{"10.0.0.0/8":{"blacklist":true}}})",
       kDefaults,
       "{\n  \"physical\": {\n    \"10.0.0.0/8\": {\n      \"blacklist\": true\n    }\n  },\n  "
       "\"settings\": {\n    \"allowSecondaryPort\": false,\n    \"allowTcpFallbackRelay\": true,\n"
       "    \"forceTcpRelay\": false,\n    \"interfacePrefixBlacklist\": [\n      \"zt\"\n    ],\n"
       "    \"portMappingEnabled\": true,\n    \"primaryPort\": 9993,\n    \"softwareUpdate\": "
       "\"disable\"\n  },\n  \"virtual\": {\n    \"a\": 1\n  }\n}",
       ""},
      {"settings null", R"({"settings":null})", kDefaults,
       "{\n  \"settings\": {\n    \"allowSecondaryPort\": false,\n    \"allowTcpFallbackRelay\": "
       "true,\n    \"forceTcpRelay\": false,\n    \"portMappingEnabled\": true,\n    "
       "\"primaryPort\": 9993\n  }\n}",
       ""},
      {"settings an array", R"({"settings":[1,2]})", kDefaults,
       "{\n  \"settings\": {\n    \"allowSecondaryPort\": false,\n    \"allowTcpFallbackRelay\": "
       "true,\n    \"forceTcpRelay\": false,\n    \"portMappingEnabled\": true,\n    "
       "\"primaryPort\": 9993\n  }\n}",
       ""},
      {"secondary on with port 0", "{}", with_secondary(true, 0),
       "{\n  \"settings\": {\n    \"allowSecondaryPort\": true,\n    \"allowTcpFallbackRelay\": "
       "true,\n    \"forceTcpRelay\": false,\n    \"portMappingEnabled\": true,\n    "
       "\"primaryPort\": 9993\n  }\n}",
       ""},
      {"secondary on with 40000", "{}", with_secondary(true, 40000),
       "{\n  \"settings\": {\n    \"allowSecondaryPort\": true,\n    \"allowTcpFallbackRelay\": "
       "true,\n    \"forceTcpRelay\": false,\n    \"portMappingEnabled\": true,\n    "
       "\"primaryPort\": 9993,\n    \"secondaryPort\": 40000\n  }\n}",
       ""},
      {"secondary off keeps the old port", R"({"settings":{"secondaryPort":40000}})",
       with_secondary(false, 41000),
       "{\n  \"settings\": {\n    \"allowSecondaryPort\": false,\n    \"allowTcpFallbackRelay\": "
       "true,\n    \"forceTcpRelay\": false,\n    \"portMappingEnabled\": true,\n    "
       "\"primaryPort\": 9993,\n    \"secondaryPort\": 40000\n  }\n}",
       ""},
      {"values keep their meaning, written form may change",
       "{\"n\": 1.50, \"s\": \"\\u00e9\\/\", \"settings\": {\"tertiaryPort\": 5}}", kDefaults,
       "{\n  \"n\": 1.5,\n  \"s\": \"\xc3\xa9/\",\n  \"settings\": {\n    \"allowSecondaryPort\": "
       "false,\n    \"allowTcpFallbackRelay\": true,\n    \"forceTcpRelay\": false,\n    "
       "\"portMappingEnabled\": true,\n    \"primaryPort\": 9993,\n    \"tertiaryPort\": 5\n  }\n}",
       ""},
      {"a JSON array", "[1,2,3]", kDefaults, std::nullopt, kNotObject},
      {"a bare number", "42", kDefaults, std::nullopt, kNotObject},
      {"the text true", "true", kDefaults, std::nullopt, kNotObject},
      {"empty file", "", kDefaults, std::nullopt, kNotJson},
      {"broken JSON", "{\"settings\": {\n", kDefaults, std::nullopt, kNotJson},
      {"a byte-order mark first", "\xEF\xBB\xBF{}", kDefaults, std::nullopt, kNotJson},
      {"nested 100000 levels",
       "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", kDefaults,
       std::nullopt, kNotJson},
      {"a key twice", R"({"settings":{"primaryPort":1,"primaryPort":2}})", kDefaults, std::nullopt,
       "platform I/O error: local.conf gives the key `primaryPort` twice"},
      {"an integer beyond 64 bits", R"({"big":12345678901234567890123})", kDefaults, std::nullopt,
       "platform I/O error: local.conf holds the integer 12345678901234567890123"},
      {"a negative integer beyond 64 bits", R"({"big":[-9223372036854775809]})", kDefaults,
       std::nullopt, "platform I/O error: local.conf holds the integer -9223372036854775809"},
  };
  for (const auto& c : cases) {
    // A fresh fixture per row, so `written` and the read counter hold only this row's calls.
    AppFixture f;
    // The optional converts to a successful read; nullopt is read as a missing file.
    f.platform->local_conf = c.local_conf;
    // The inner body is called directly, so no argument parsing or worker is involved and the
    // result is ready on return.
    auto result = f.app->apply_node_settings_inner(c.settings);
    if (c.written) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
      // ASSERT rather than EXPECT, because indexing written[0] below needs exactly one write.
      ASSERT_EQ(f.platform->written.size(), 1u) << c.name;
      EXPECT_EQ(f.platform->written[0], *c.written) << c.name;
    } else {
      // Rows from "a JSON array" on are refused: a top level that is not an object, text the
      // parser rejects (empty, truncated, a leading byte-order mark, nesting 100000 deep), a
      // repeated key, and an integer outside 64 bits. Each gives kind platformIo and no write.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind, "platformIo") << c.name;
      EXPECT_THAT(result.error().message, testing::StartsWith(c.error)) << c.name;
      EXPECT_TRUE(f.platform->written.empty()) << c.name;
    }
  }
}

TEST(ApplyNodeSettings, BrokenJsonNamesLineAndColumn) {
  AppFixture f;
  f.platform->local_conf = std::string("{\"settings\": {\n");
  auto result = f.app->apply_node_settings_inner(kDefaults);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, testing::EndsWith(" at line 2 column 0"));
  EXPECT_THAT(result.error().message, testing::Not(HasSubstr("json.exception")));
}

TEST(ApplyNodeSettings, RefusalsAndFailuresOfThePlatform) {
  {
    AppFixture f;
    // Primary port 0 is refused as invalid input before local.conf is even read, as the read
    // counter of 0 shows.
    auto result = f.app->apply_node_settings_inner(NodeSettings{0, false, 0, 0, true, true, false});
    EXPECT_EQ(
        result.error(),
        (ErrorPayload{"invalidInput", "invalid input: primary port must be between 1 and 65535"}));
    EXPECT_EQ(f.platform->local_conf_reads, 0);
    EXPECT_TRUE(f.platform->written.empty());
  }
  {
    AppFixture f;
    // A failing read comes back with only the "platform I/O error: " prefix added, and nothing is
    // written.
    f.platform->local_conf = std::unexpected(ZtError::platform_io(
        "local.conf exists but is not readable: Permission denied (os error 13)"));
    auto result = f.app->apply_node_settings_inner(kDefaults);
    EXPECT_EQ(result.error().message,
              "platform I/O error: local.conf exists but is not readable: Permission denied (os "
              "error 13)");
    EXPECT_TRUE(f.platform->written.empty());
  }
  {
    AppFixture f;
    // The fake records the write before returning the failure, so one entry in `written` shows the
    // write was attempted and its error passed on unchanged.
    f.platform->write_result = std::unexpected(ZtError::elevation_denied());
    auto result = f.app->apply_node_settings_inner(kDefaults);
    EXPECT_EQ(result.error(), (ErrorPayload{"elevationDenied", "elevation denied by user"}));
    EXPECT_EQ(f.platform->written.size(), 1u);
  }
}

}  // namespace
