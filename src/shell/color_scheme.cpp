#include <gio/gio.h>

#include <optional>

#include "shell/core.hpp"

namespace shell {
namespace {

// GTK's dark preference, set only when it changes: every change restyles every window.
void apply_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if ((current != FALSE) == dark) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// Whether the portal's value, unwrapped from any number of variants, prefers dark: 0 no
// preference, 1 prefer dark, 2 prefer light; none for a value of another type.
std::optional<bool> prefers_dark(glib::Variant value) {
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT)) {
    value = glib::Variant(g_variant_get_variant(value.get()));
  }
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get()) == 1;
}

// A reply of the portal's Read or ReadOne: whether it carried a value.
bool take_reply(Core* core, GObject* source, GAsyncResult* res) {
  const glib::Variant result(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
  if (!result) return false;
  if (const auto dark = prefers_dark(glib::Variant(g_variant_get_child_value(result.get(), 0)))) {
    core->scheme->offer(*dark);
  }
  return true;
}

void on_portal_read(GObject* source, GAsyncResult* res, gpointer data) {
  take_reply(static_cast<Core*>(data), source, res);
}

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

void on_portal_read_one(GObject* source, GAsyncResult* res, gpointer data) {
  if (take_reply(static_cast<Core*>(data), source, res)) return;
  // Older portals only offer Read, which wraps the value once more.
  g_dbus_connection_call(
      G_DBUS_CONNECTION(source), kPortal, kPortalPath, "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_portal_read, data);
}

void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
  glib::Variant value(raw);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    if (const auto dark = prefers_dark(std::move(value))) {
      static_cast<Core*>(data)->scheme->offer(*dark);
    }
  }
}

void on_portal_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  // Asked of the owner that appeared, so a call cannot start another portal.
  g_dbus_connection_call(bus, owner, kPortalPath, "org.freedesktop.portal.Settings", "ReadOne",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                         on_portal_read_one, data);
}

}  // namespace

LatestScheme::~LatestScheme() {
  if (idle_) g_source_remove(idle_);
}

void LatestScheme::offer(bool dark) {
  dark_ = dark;
  // Signals are dispatched at the default priority, so the whole batch of one turn is in when the
  // source runs in the next.
  if (!idle_) idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_idle, this, nullptr);
}

gboolean LatestScheme::on_idle(gpointer self) {
  auto* latest = static_cast<LatestScheme*>(self);
  latest->idle_ = 0;
  latest->apply_(latest->dark_);
  return G_SOURCE_REMOVE;
}

void watch_color_scheme(Core* core) {
  if (!core->bus) return;
  core->scheme = std::make_unique<LatestScheme>(apply_dark);
  core->portal_signal = g_dbus_connection_signal_subscribe(
      core->bus, kPortal, "org.freedesktop.portal.Settings", "SettingChanged", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_changed, core, nullptr);
  // The portal is read whenever its name gets an owner: at once when it runs, when the bus starts
  // it on demand (the watch asks the bus to, without waiting for it), when it comes later on its
  // own or after a restart. Every call is asynchronous: a portal that never answers holds up
  // nothing.
  core->portal_watch =
      g_bus_watch_name_on_connection(core->bus, kPortal, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                     on_portal_appeared, nullptr, core, nullptr);
}

}  // namespace shell
