#include <gio/gio.h>

#include "shell/core.hpp"

namespace shell {
namespace {

void apply_color_scheme(GVariant* value) {
  // The portal's value: 0 no preference, 1 prefer dark, 2 prefer light.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!value) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const bool dark = g_variant_get_uint32(value) == 1;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  g_variant_unref(value);
}

void on_portal_read(GObject* source, GAsyncResult* res, gpointer data) {
  const bool legacy = data != nullptr;
  GVariant* result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
  if (!result) {
    if (!legacy) {  // older portals only offer Read, which wraps the value once more
      g_dbus_connection_call(G_DBUS_CONNECTION(source), "org.freedesktop.portal.Desktop",
                             "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                             "Read",
                             g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                             G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                             on_portal_read, GINT_TO_POINTER(1));
    }
    return;
  }
  apply_color_scheme(g_variant_get_child_value(result, 0));
  g_variant_unref(result);
}

void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    apply_color_scheme(value);
  } else if (value) {
    g_variant_unref(value);
  }
}

}  // namespace

void watch_color_scheme(Core* core) {
  if (!core->bus) return;
  core->portal_signal = g_dbus_connection_signal_subscribe(
      core->bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
      "SettingChanged", "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_portal_changed, core, nullptr);
  g_dbus_connection_call(
      core->bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "ReadOne",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_portal_read, nullptr);
}

}  // namespace shell
