#include <gio/gio.h>

#include "shell/core.hpp"

namespace shell {
namespace {

// The portal's value, unwrapped from any number of variants: 0 no preference, 1 prefer dark,
// 2 prefer light.
void apply_color_scheme(glib::Variant value) {
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT)) {
    value = glib::Variant(g_variant_get_variant(value.get()));
  }
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return;
  const bool dark = g_variant_get_uint32(value.get()) == 1;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_portal_read(GObject* source, GAsyncResult* res, gpointer data) {
  const bool legacy = data != nullptr;
  const glib::Variant result(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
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
  apply_color_scheme(glib::Variant(g_variant_get_child_value(result.get(), 0)));
}

void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
  glib::Variant value(raw);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    apply_color_scheme(std::move(value));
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
