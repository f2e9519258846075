// The node's port settings: the form the interface edits (`NodeSettings`), its conversion from what
// the running service reports, and its merge into the service's "local.conf".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "node_settings/status_settings.hpp"

namespace node_settings {

struct NodeSettings {
  std::uint16_t primaryPort = 0;
  bool secondaryEnabled = false;
  std::uint16_t secondaryPort = 0;
  std::uint16_t tertiaryPort = 0;  // shown only; never written anywhere
  bool portMappingEnabled = false;
  bool allowTcpFallbackRelay = false;
  bool forceTcpRelay = false;

  bool operator==(const NodeSettings&) const = default;

  // The service's view converted to the edited form: everything copied; the secondary port counts
  // as enabled as the service's "allowSecondaryPort" says, and where the service does not say,
  // exactly when it is not 0.
  static NodeSettings from_status(const StatusSettings& reported);

  // Writes these settings into the "settings" object of a parsed "local.conf" (`root` is replaced
  // by an empty object when it is not one, and so is a "settings" value that is not an object).
  // Every other key at both levels keeps its value; an existing "secondaryPort" is only overwritten
  // when the secondary port is enabled and not 0. Never fails.
  void merge_into(nlohmann::json& root) const;
};

// As a command argument all seven keys are required (an object, or an array of exactly seven values
// in declaration order); ports are integers 0..65535. Messages name "struct NodeSettings".
constexpr auto json_schema(json::Tag<NodeSettings>) {
  return json::record<NodeSettings>(
      "NodeSettings", json::required("primaryPort", &NodeSettings::primaryPort),
      json::required("secondaryEnabled", &NodeSettings::secondaryEnabled),
      json::required("secondaryPort", &NodeSettings::secondaryPort),
      json::required("tertiaryPort", &NodeSettings::tertiaryPort),
      json::required("portMappingEnabled", &NodeSettings::portMappingEnabled),
      json::required("allowTcpFallbackRelay", &NodeSettings::allowTcpFallbackRelay),
      json::required("forceTcpRelay", &NodeSettings::forceTcpRelay));
}

// The new text of "local.conf" for `settings`: `current` (none: no file) parsed, merged
// (NodeSettings::merge_into) and pretty-printed with two-space indentation and sorted keys.
// Refuses, with the detail of the platformIo error to report, text that is not valid JSON (the
// strict reader's message, nesting beyond its limit included), that is not an object, or that the
// parsed value would not carry over unchanged: a key given twice in one object, or an integer
// beyond the 64-bit range.
std::expected<std::string, std::string> rewrite_local_conf(std::optional<std::string_view> current,
                                                           const NodeSettings& settings);

// Compact JSON object with the seven keys in declaration order.
std::string to_json(const NodeSettings& settings);

}  // namespace node_settings
