// The node's port settings as the running service reports them: the "settings" object inside the
// "config" object of GET /status. Every key is optional; absent keys take the service's defaults.
// It is part of the service's own status reply, so it lives with the service's records.
//
// The service reports the secondary port it chose even while that port is switched off; whether it
// is on shows in "allowSecondaryPort", which the service reports once "local.conf" sets it (none:
// not reported). It comes last, so the array form keeps the other six in their places.
#pragma once

#include <cstdint>
#include <optional>

#include "json/record.hpp"

namespace zt::models {

struct StatusSettings {
  std::uint16_t primaryPort = 9993;
  std::uint16_t secondaryPort = 0;
  std::uint16_t tertiaryPort = 0;
  bool portMappingEnabled = true;
  bool allowTcpFallbackRelay = true;
  bool forceTcpRelay = false;
  std::optional<bool> allowSecondaryPort;

  bool operator==(const StatusSettings&) const = default;
};

constexpr auto json_schema(json::Tag<StatusSettings>) {
  return json::record<StatusSettings>(
      "StatusSettings", json::defaulted("primaryPort", &StatusSettings::primaryPort),
      json::defaulted("secondaryPort", &StatusSettings::secondaryPort),
      json::defaulted("tertiaryPort", &StatusSettings::tertiaryPort),
      json::defaulted("portMappingEnabled", &StatusSettings::portMappingEnabled),
      json::defaulted("allowTcpFallbackRelay", &StatusSettings::allowTcpFallbackRelay),
      json::defaulted("forceTcpRelay", &StatusSettings::forceTcpRelay),
      json::defaulted("allowSecondaryPort", &StatusSettings::allowSecondaryPort));
}

}  // namespace zt::models
