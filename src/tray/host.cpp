#include "tray/host.hpp"

#include <gio/gio.h>

#include <memory>

#include "glib/owned.hpp"

namespace tray {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

bool host_available() {
  const glib::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (address == nullptr) return false;
  // Without a running session bus GLib would start one of its own; a bus started for this
  // question has no tray host on it, so the answer is false without starting anything.
  if (g_str_has_prefix(address.get(), "autolaunch:")) return false;
  GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (raw == nullptr) return false;
  const glib::Object<GDBusConnection> connection(raw);
  // The connection is private to this call: do not let closing it end the process.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  const glib::Variant reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  bool owned = false;
  if (reply) {
    gboolean value = FALSE;
    g_variant_get(reply.get(), "(b)", &value);
    owned = value != FALSE;
  }
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return owned;
}

}  // namespace tray
