/*
 * Thin wrappers that tie NotificationPrefs to the generic JSON reader and writer and to the
 * settings-file helpers. Each delegates to a single call and adds no checks of its own.
 */
#include "notifier/prefs.hpp"

#include "io/settings_file.hpp"

namespace notifier {

std::expected<NotificationPrefs, std::string> prefs_from_text(std::string_view text) {
  return json::read<NotificationPrefs>(text);
}

std::string to_json(const NotificationPrefs& prefs) {
  return json::to_json(prefs);
}

NotificationPrefs read_notification_prefs(const std::filesystem::path& path) {
  return io::read_settings<NotificationPrefs>(path);
}

zt::error::Result<void> write_notification_prefs(const std::filesystem::path& path,
                                                 const NotificationPrefs& prefs) {
  return io::write_settings(path, prefs);
}

}  // namespace notifier
