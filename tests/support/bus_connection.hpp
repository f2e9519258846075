// Connections of a test's own to a bus (a test_support::PrivateBus, say), and the names they own.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <string>

namespace test_support {

// A new connection to the bus at `address`, as one of its clients; nullptr, with `error` set when
// one is asked for, when it cannot connect.
inline GDBusConnection* connect_to_bus(const std::string& address, GError** error = nullptr) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

// Asks the bus for `name` without queueing. The bus's answer (1: now the primary owner, 3: owned
// by another), or 0, with `error` set when one is asked for, when the call failed.
inline guint32 request_name(GDBusConnection* conn, const char* name, GError** error = nullptr) {
  GVariant* reply = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      error);
  if (reply == nullptr) return 0;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result;
}

}  // namespace test_support
