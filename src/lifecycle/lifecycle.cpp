/*
 * Reads, writes and reconciles the startup settings, passing the JSON work and file work to the
 * generic record reader and settings-file helpers through LifecycleSettings' schema.
 */
#include "lifecycle/lifecycle.hpp"

#include "io/settings_file.hpp"

namespace lifecycle {

std::expected<LifecycleSettings, std::string> from_value(const nlohmann::json& value) {
  return json::read_value<LifecycleSettings>(value);
}

std::expected<LifecycleSettings, std::string> parse(std::string_view text) {
  return json::read<LifecycleSettings>(text);
}

std::string to_json(const LifecycleSettings& settings) {
  return json::to_json(settings);
}

LifecycleSettings read_lifecycle(const std::filesystem::path& path) {
  return io::read_settings<LifecycleSettings>(path);
}

zt::error::Result<void> write_lifecycle(const std::filesystem::path& path,
                                        const LifecycleSettings& settings) {
  return io::write_settings(path, settings);
}

LifecycleSettings normalise(const LifecycleSettings& stored, const LifecycleSettings& requested) {
  LifecycleSettings result;
  result.startOnLogin = requested.startOnLogin;
  // Example: stored startOnLogin false and requested {true, false, false} give {true, true, true}.
  // With stored true, requested {true, true, false} gives {true, false, false}, because start
  // hidden needs the tray.
  if (requested.startOnLogin && !stored.startOnLogin) {
    result.startHidden = true;
    result.showTray = true;
  } else {
    result.showTray = requested.showTray;
    result.startHidden = requested.startHidden && requested.showTray;
  }
  return result;
}

}  // namespace lifecycle
