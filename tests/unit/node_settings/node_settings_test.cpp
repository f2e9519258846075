/*
 * Tests node settings, a seven-field record whose order is primaryPort, secondaryEnabled,
 * secondaryPort, tertiaryPort, portMappingEnabled, allowTcpFallbackRelay, forceTcpRelay.
 * rewrite_local_conf turns local.conf text into new text, or into an error message giving the
 * refused key and its line and column. merge_into writes the "settings" object into a JSON root.
 * from_status converts the service's reported view into this record. json::read_value parses the
 * record from an array or an object argument.
 */
#include "node_settings/node_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "node_settings/status_settings.hpp"
#include "support/node_settings_values.hpp"

namespace {

using node_settings::NodeSettings;
using node_settings::StatusSettings;
using testing::HasSubstr;

// kDefaults equals what a default-constructed StatusSettings converts to, as
// ConversionFromTheServiceView checks.
constexpr NodeSettings kDefaults = test_support::kDefaultNodeSettings;
using test_support::with_secondary;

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
    // The result holds either the rewritten text or an error string compared word for word.
    const auto written = node_settings::rewrite_local_conf(std::string_view(c.text), kDefaults);
    if (c.error) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), *c.error);
    } else {
      ASSERT_TRUE(written.has_value()) << written.error();
      // Every top-level key of the input must come back with an equal value, so large integers
      // survive without rounding.
      const auto back = json::read<nlohmann::json>(*written);
      ASSERT_TRUE(back.has_value());
      const nlohmann::json before = nlohmann::json::parse(c.text);
      for (const auto& [key, value] : before.items()) EXPECT_EQ(back->at(key), value) << key;
    }
  }
}

// A root that is not an object is discarded, and only "settings" is written. secondaryEnabled
// appears there as allowSecondaryPort, and this output has no tertiaryPort key.
TEST(NodeSettings, MergeIntoReplacesARootThatIsNotAnObject) {
  nlohmann::json root = nlohmann::json::array({1, 2});
  with_secondary(true, 40000).merge_into(root);
  EXPECT_EQ(root, nlohmann::json::parse(
                      R"({"settings":{"allowSecondaryPort":true,"allowTcpFallbackRelay":true,)"
                      R"("forceTcpRelay":false,"portMappingEnabled":true,"primaryPort":9993,)"
                      R"("secondaryPort":40000}})"));
}

// A default report gives kDefaults. With no allowSecondaryPort reported, the nonzero secondaryPort
// 12345 turns secondaryEnabled on, while tertiaryPort 3 and forceTcpRelay pass through unchanged.
TEST(NodeSettings, ConversionFromTheServiceView) {
  StatusSettings reported;
  EXPECT_EQ(NodeSettings::from_status(reported), kDefaults);
  reported.secondaryPort = 12345;
  reported.tertiaryPort = 3;
  reported.forceTcpRelay = true;
  EXPECT_EQ(NodeSettings::from_status(reported),
            (NodeSettings{9993, true, 12345, 3, true, true, true}));
}

// The service keeps reporting the secondary port it chose after the port is switched off; the
// switch follows "allowSecondaryPort" when the service reports it, else whether there is a port.
TEST(NodeSettings, SecondarySwitchFollowsTheReportedAllowSecondaryPort) {
  struct Case {
    std::optional<bool> allow;
    std::uint16_t port;
    bool enabled;
  };
  // An explicit allow decides the switch, even false with port 60322 or true with port 0. Without
  // it, the switch is on only for a nonzero port: 50911 gives on and 0 gives off.
  const Case cases[] = {
      {false, 60322, false},       {true, 60465, true},      {true, 0, true},
      {std::nullopt, 50911, true}, {std::nullopt, 0, false}, {false, 0, false},
  };
  for (const Case& c : cases) {
    StatusSettings reported;
    reported.allowSecondaryPort = c.allow;
    reported.secondaryPort = c.port;
    const NodeSettings shown = NodeSettings::from_status(reported);
    EXPECT_EQ(shown.secondaryEnabled, c.enabled)
        << (c.allow ? (*c.allow ? "true" : "false") : "none") << " " << c.port;
    // The reported port is kept even when the switch is off.
    EXPECT_EQ(shown.secondaryPort, c.port);
  }
}

// The array form follows declaration order. to_json writes the same fields as an object under the
// field names.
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

  // An array must have exactly seven elements, and the error message says so.
  auto short_array = json::read_value<NodeSettings>(nlohmann::json::parse("[1,true]"));
  ASSERT_FALSE(short_array);
  EXPECT_THAT(short_array.error(), HasSubstr("struct NodeSettings with 7 elements"));

  // 65536 does not fit a 16-bit port, and the error message quotes the value.
  auto port =
      json::read_value<NodeSettings>(nlohmann::json::parse("[9993,true,65536,0,false,true,false]"));
  ASSERT_FALSE(port);
  EXPECT_THAT(port.error(), HasSubstr("65536"));
}

}  // namespace
