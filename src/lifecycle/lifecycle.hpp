// The startup settings: whether the desktop starts the program at login, whether it starts hidden
// in the tray and whether it shows a tray icon, kept in "lifecycle.json".
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "zt/error/zt_error.hpp"

namespace lifecycle {

struct LifecycleSettings {
  bool startOnLogin = false;
  bool startHidden = false;
  bool showTray = false;

  bool operator==(const LifecycleSettings&) const = default;
};

constexpr auto json_schema(json::Tag<LifecycleSettings>) {
  return json::record<LifecycleSettings>(
      "LifecycleSettings", json::defaulted("startOnLogin", &LifecycleSettings::startOnLogin),
      json::defaulted("startHidden", &LifecycleSettings::startHidden),
      json::defaulted("showTray", &LifecycleSettings::showTray));
}

// Reads an argument value: an object with any subset of the three keys (booleans; other keys
// skipped) or an array of up to three booleans in declaration order; missing values are false.
// The error text is the reader's message, naming the type as "struct LifecycleSettings".
std::expected<LifecycleSettings, std::string> from_value(const nlohmann::json& value);

// Reads file text in the same forms; a defined key given twice and anything but white space after
// the value are errors too.
std::expected<LifecycleSettings, std::string> parse(std::string_view text);

// Compact JSON object with the three keys in declaration order (command replies).
std::string to_json(const LifecycleSettings& settings);

// The settings stored at `path`; all off when the file is missing, unreadable, not UTF-8 or not
// in an accepted form. Never fails.
LifecycleSettings read_lifecycle(const std::filesystem::path& path);

// Writes `settings` to a sibling temporary file (extension replaced by "json.tmp"), then renames it
// over `path`; missing parent directories are created first. Every failure is `platformIo` with the
// system's error text; a temporary file left by a failed write or rename is not removed.
zt::error::Result<void> write_lifecycle(const std::filesystem::path& path,
                                        const LifecycleSettings& settings);

// What `set_lifecycle_settings` stores for a `requested` value, judged against the `stored` one:
// switching start at login on forces start hidden and the tray on; otherwise start hidden needs the
// tray.
LifecycleSettings normalise(const LifecycleSettings& stored, const LifecycleSettings& requested);

}  // namespace lifecycle
