// Desktop notifications over the session bus's notification service.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

namespace notifier {

// The application identifier sent as the "desktop-entry" hint.
inline constexpr const char* kDesktopEntry = "com.tolvik.quellmar";
// The application name sent as the first argument of Notify.
inline constexpr const char* kAppName = "QuellMar";
// Expiry timeout of every notification, in milliseconds.
inline constexpr int kExpiryMs = 5000;

// Shows one notification: one blocking Notify call, failures dropped. Blocks until the service
// answered or the call failed.
void send(std::string_view summary, std::string_view body);

// The cached icon file's path, or the empty text; computed by the first caller, once per process.
const std::string& notify_icon();

// The shared session-bus connection, or null when none could be opened; opened by the first caller,
// once per process, never retried.
GDBusConnection* session_conn();

// The built-in icon: a 128 x 128 RGBA PNG.
std::string_view builtin_icon_png();

namespace detail {
// One computation of the icon path from the current environment (what notify_icon caches).
std::string compute_notify_icon();
}  // namespace detail

}  // namespace notifier
