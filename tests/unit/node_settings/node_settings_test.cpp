#include "node_settings/node_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "json/record.hpp"
#include "node_settings/status_settings.hpp"
#include "support/app_fixture.hpp"
#include "zt/error/zt_error.hpp"

namespace {

using node_settings::NodeSettings;
using node_settings::StatusSettings;
using test_support::AppFixture;
using testing::HasSubstr;
using zt::error::ErrorPayload;
using zt::error::ZtError;

constexpr NodeSettings kDefaults{9993, false, 0, 0, true, true, false};

NodeSettings with_secondary(bool enabled, std::uint16_t port) {
  NodeSettings s = kDefaults;
  s.secondaryEnabled = enabled;
  s.secondaryPort = port;
  return s;
}

constexpr const char* kNotObject =
    "platform I/O error: local.conf is not a JSON object \u2014 refusing to overwrite it";
constexpr const char* kNotJson =
    "platform I/O error: local.conf is not valid JSON \u2014 refusing to overwrite it: ";

struct ApplyCase {
  const char* name;
  std::optional<std::string> local_conf;  // none: no file
  NodeSettings settings;
  std::optional<std::string> written;  // none: nothing may be written
  std::string error;                   // message prefix when refused
};

// What reaches the elevated write, byte for byte, for the "local.conf" texts the service may have.
TEST(ApplyNodeSettings, LocalConfTexts) {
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
    AppFixture f;
    f.platform->local_conf = c.local_conf;
    auto result = f.app->apply_node_settings_inner(c.settings);
    if (c.written) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
      ASSERT_EQ(f.platform->written.size(), 1u) << c.name;
      EXPECT_EQ(f.platform->written[0], *c.written) << c.name;
    } else {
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

// What the rewrite would change on its own is refused, naming the key and where it is; the same
// key in two different objects, and the 64-bit extremes, are carried over as they are.
TEST(ApplyNodeSettings, ValuesTheRewriteCannotKeepAreRefusedWithTheirPosition) {
  struct Case {
    const char* text;
    std::optional<std::string> error;  // none: accepted
  };
  const Case cases[] = {
      {"{\"a\": 1,\n \"settings\": {},\n \"a\": 2}",
       "local.conf gives the key `a` twice at line 3 column 4 \u2014 refusing to overwrite it"},
      {"{\"virtual\": {\"n\": 12345678901234567890123}}",
       "local.conf holds the integer 12345678901234567890123 of `n`, beyond the 64-bit range, at "
       "line 1 column 41 \u2014 refusing to overwrite it"},
      {R"({"a":{"k":1},"b":{"k":2}})", std::nullopt},
      {R"({"max":18446744073709551615,"min":-9223372036854775808})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto written = node_settings::rewrite_local_conf(std::string_view(c.text), kDefaults);
    if (c.error) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), *c.error);
    } else {
      ASSERT_TRUE(written.has_value()) << written.error();
      const auto back = json::read<nlohmann::json>(*written);
      ASSERT_TRUE(back.has_value());
      const nlohmann::json before = nlohmann::json::parse(c.text);
      for (const auto& [key, value] : before.items()) EXPECT_EQ(back->at(key), value) << key;
    }
  }
}

TEST(ApplyNodeSettings, RefusalsAndFailuresOfThePlatform) {
  {
    AppFixture f;
    auto result = f.app->apply_node_settings_inner(NodeSettings{0, false, 0, 0, true, true, false});
    EXPECT_EQ(
        result.error(),
        (ErrorPayload{"invalidInput", "invalid input: primary port must be between 1 and 65535"}));
    EXPECT_EQ(f.platform->local_conf_reads, 0);
    EXPECT_TRUE(f.platform->written.empty());
  }
  {
    AppFixture f;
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
    f.platform->write_result = std::unexpected(ZtError::elevation_denied());
    auto result = f.app->apply_node_settings_inner(kDefaults);
    EXPECT_EQ(result.error(), (ErrorPayload{"elevationDenied", "elevation denied by user"}));
    EXPECT_EQ(f.platform->written.size(), 1u);
  }
}

TEST(NodeSettings, MergeIntoReplacesARootThatIsNotAnObject) {
  nlohmann::json root = nlohmann::json::array({1, 2});
  with_secondary(true, 40000).merge_into(root);
  EXPECT_EQ(root, nlohmann::json::parse(
                      R"({"settings":{"allowSecondaryPort":true,"allowTcpFallbackRelay":true,)"
                      R"("forceTcpRelay":false,"portMappingEnabled":true,"primaryPort":9993,)"
                      R"("secondaryPort":40000}})"));
}

TEST(NodeSettings, ConversionFromTheServiceView) {
  StatusSettings reported;
  EXPECT_EQ(NodeSettings::from_status(reported), kDefaults);
  reported.secondaryPort = 12345;
  reported.tertiaryPort = 3;
  reported.forceTcpRelay = true;
  EXPECT_EQ(NodeSettings::from_status(reported),
            (NodeSettings{9993, true, 12345, 3, true, true, true}));
}

TEST(NodeSettings, ArgumentForms) {
  auto array =
      json::read_value<NodeSettings>(nlohmann::json::parse("[9994,true,40000,0,false,true,false]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (NodeSettings{9994, true, 40000, 0, false, true, false}));
  EXPECT_EQ(node_settings::to_json(*array),
            R"({"primaryPort":9994,"secondaryEnabled":true,"secondaryPort":40000,"tertiaryPort":0,)"
            R"("portMappingEnabled":false,"allowTcpFallbackRelay":true,"forceTcpRelay":false})");

  // The first missing key in declaration order is named.
  auto missing = json::read_value<NodeSettings>(nlohmann::json::parse(R"({"primaryPort":1})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `secondaryEnabled`");

  auto short_array = json::read_value<NodeSettings>(nlohmann::json::parse("[1,true]"));
  ASSERT_FALSE(short_array);
  EXPECT_THAT(short_array.error(), HasSubstr("struct NodeSettings with 7 elements"));

  auto port =
      json::read_value<NodeSettings>(nlohmann::json::parse("[9993,true,65536,0,false,true,false]"));
  ASSERT_FALSE(port);
  EXPECT_THAT(port.error(), HasSubstr("65536"));
}

}  // namespace
