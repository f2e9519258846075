// The notification switches' file "notifications.json" and their JSON forms.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "notifier/notification.hpp"
#include "zt/error/zt_error.hpp"

namespace notifier {

// Every switch is optional; the reader names the record "struct NotificationPrefs".
constexpr auto json_schema(json::Tag<NotificationPrefs>) {
  using P = NotificationPrefs;
  return json::record<P>("NotificationPrefs", json::defaulted("enabled", &P::enabled),
                         json::defaulted("nodeUpDown", &P::nodeUpDown),
                         json::defaulted("networkJoinedLeft", &P::networkJoinedLeft),
                         json::defaulted("accessDenied", &P::accessDenied),
                         json::defaulted("relayWarnings", &P::relayWarnings),
                         json::defaulted("networkSettingsChanged", &P::networkSettingsChanged),
                         json::defaulted("ipAddressChanged", &P::ipAddressChanged));
}

// The switches in `path`; the defaults (all on) when the file is missing, unreadable or invalid.
NotificationPrefs read_notification_prefs(const std::filesystem::path& path);

// Writes `prefs` pretty-printed to a sibling temporary file and renames it over `path`, creating
// missing parent directories. Fails with platformIo.
zt::error::Result<void> write_notification_prefs(const std::filesystem::path& path,
                                                 const NotificationPrefs& prefs);

// Reads the switches from JSON text (an object or an array of up to seven booleans); a switch
// given twice is refused. The error is the reader's description.
std::expected<NotificationPrefs, std::string> prefs_from_text(std::string_view text);

// Compact JSON text, keys in declaration order.
std::string to_json(const NotificationPrefs& prefs);

}  // namespace notifier
