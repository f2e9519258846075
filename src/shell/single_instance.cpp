#include <gio/gio.h>

#include <algorithm>

#include "shell/core.hpp"
// Last: the X11 headers define macros (None, Status, Bool) other headers use as names.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace shell {
namespace {

// ExecuteCallback is what every version of the program sends; the later launch's platform data
// (its launcher's activation token among them, under the keys GApplication uses) come with
// ExecuteCallbackWithPlatformData, which an older first instance does not know.
constexpr const char* kSingleInstanceXml =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "<method name='ExecuteCallbackWithPlatformData'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
constexpr const char* kInterface = "org.SingleInstance.DBus";
constexpr const char* kWithPlatformData = "ExecuteCallbackWithPlatformData";
// How long a later launch waits for the first instance to take its call.
constexpr int kHandoverTimeoutMs = 10000;

// The display's startup notification identifier, which GDK spends on the next focus request of a
// window (Wayland: the activation token of xdg-activation; X11: the startup identifier with its
// launch time, and the end of the launcher's startup notification). None clears it.
void set_display_token(GdkDisplay* display, const char* token) {
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token);
  } else if (GDK_IS_X11_DISPLAY(display) && token) {
    gdk_x11_display_set_startup_notification_id(display, token);
  }
}

bool on_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
}

void on_single_instance_call(GDBusConnection*, const gchar*, const gchar*,
                             const gchar* interface_name, const gchar* method_name,
                             GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) {
  auto* core = static_cast<Core*>(data);
  // GDBus has checked the signature against the introspection data already; this guards the rest.
  const bool with_data = g_strcmp0(method_name, kWithPlatformData) == 0;
  if (g_strcmp0(interface_name, kInterface) != 0 ||
      !(with_data ? g_variant_is_of_type(parameters, G_VARIANT_TYPE("(assa{sv})"))
                  : g_strcmp0(method_name, "ExecuteCallback") == 0 &&
                        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)")))) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.InvalidArgs",
        "expected ExecuteCallback(as argv, s cwd) or "
        "ExecuteCallbackWithPlatformData(as argv, s cwd, a{sv} platform_data)");
    return;
  }
  std::vector<std::string> argv;
  const glib::Variant list(g_variant_get_child_value(parameters, 0));
  const glib::Variant cwd(g_variant_get_child_value(parameters, 1));
  const gsize n = g_variant_n_children(list.get());
  for (gsize i = 0; i < n; ++i) {
    const glib::Variant item(g_variant_get_child_value(list.get(), i));
    argv.emplace_back(g_variant_get_string(item.get(), nullptr));
  }
  std::string dir = g_variant_get_string(cwd.get(), nullptr);
  std::optional<std::string> token;
  if (with_data) {
    const glib::Variant platform(g_variant_get_child_value(parameters, 2));
    token = activation_token(platform.get(), on_wayland());
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!core->second_instance) return;
  // As GApplication does: the token is the display's while the handler runs, so the window it
  // presents is presented with it; whatever the handler left of it goes afterwards.
  GdkDisplay* display = gdk_display_get_default();
  if (token && display) set_display_token(display, token->c_str());
  core->second_instance(AppHandle(core), std::move(argv), std::move(dir));
  if (token && display) {
    gdk_notify_startup_complete();
    set_display_token(display, nullptr);
  }
}

// The entries of /proc/self/`file` (cmdline, environ), as the kernel holds them: the command line
// and the environment this process started with (GDK takes DESKTOP_STARTUP_ID out of the
// environment as soon as it is loaded).
std::vector<std::string> own_entries(const char* file) {
  std::vector<std::string> entries;
  gchar* raw = nullptr;
  gsize len = 0;
  if (g_file_get_contents((std::string("/proc/self/") + file).c_str(), &raw, &len, nullptr)) {
    const glib::Chars text(raw);
    std::string_view all(text.get(), len);
    while (!all.empty()) {
      const auto end = all.find('\0');
      entries.emplace_back(all.substr(0, end));
      if (end == std::string_view::npos) break;
      all.remove_prefix(end + 1);
    }
  }
  return entries;
}

// The value of `name` in the environment this process started with.
std::optional<std::string> starting_environment(std::string_view name) {
  for (const auto& entry : own_entries("environ")) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// This launch's platform data: the tokens its launcher gave it, under GApplication's keys.
GVariant* own_platform_data() {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [variable, key] : kTokenVariables) {
    const auto value = starting_environment(variable);
    if (value && acceptable_token(*value))
      g_variant_builder_add(&data, "{sv}", std::string(key).c_str(),
                            g_variant_new_string(value->c_str()));
  }
  return g_variant_builder_end(&data);
}

}  // namespace

bool acceptable_token(std::string_view token) {
  if (token.empty() || token.size() > kTokenCap) return false;
  return std::ranges::all_of(token, [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<std::string> activation_token(GVariant* platform_data, bool wayland) {
  if (!platform_data || !g_variant_is_of_type(platform_data, G_VARIANT_TYPE("a{sv}")))
    return std::nullopt;
  // On Wayland GDK takes a startup identifier for an activation token, as launchers give both.
  for (const auto& [variable, key] : kTokenVariables) {
    if (!wayland && key == "activation-token") continue;
    const gchar* value = nullptr;
    if (g_variant_lookup(platform_data, std::string(key).c_str(), "&s", &value) &&
        acceptable_token(value))
      return std::string(value);
  }
  return std::nullopt;
}

void use_launch_token() {
  const auto token = starting_environment("XDG_ACTIVATION_TOKEN");
  g_unsetenv("XDG_ACTIVATION_TOKEN");  // spent here: the processes the program starts get none
  GdkDisplay* display = gdk_display_get_default();
  if (token && acceptable_token(*token) && display && GDK_IS_WAYLAND_DISPLAY(display))
    set_display_token(display, token->c_str());
}

std::optional<std::string> single_instance_guard(Core* core) {
  glib::Error error;
  if (const glib::Chars address(
          g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, glib::out(error)));
      !address) {
    return "session bus address: " + std::string(error ? error->message : "no session bus address");
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;  // no bus: run without the guard
  const std::string name = core->config.identifier + ".SingleInstance";
  const std::string path = bus_object_path(name);
  const glib::NodeInfo info(g_dbus_node_info_new_for_xml(kSingleInstanceXml, nullptr));
  static const GDBusInterfaceVTable vtable{on_single_instance_call, nullptr, nullptr, {}};
  const guint reg = g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0],
                                                      &vtable, core, nullptr, nullptr);
  const glib::Variant result(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!result) {
    if (reg) g_dbus_connection_unregister_object(bus, reg);
    core->bus = bus;
    return std::nullopt;
  }
  guint32 answer = 0;
  g_variant_get(result.get(), "(u)", &answer);
  if (answer == 1 || answer == 4) {  // primary owner (or already): keep the connection for life
    core->bus = bus;
    return std::nullopt;
  }
  if (reg) g_dbus_connection_unregister_object(bus, reg);
  if (answer != 3) {  // in queue or anything else: run without the guard
    core->bus = bus;
    return std::nullopt;
  }
  // Taken: hand over to the first instance and end. A first instance that does not know the call
  // with the platform data gets the plain one.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& a : own_entries("cmdline")) {
    if (g_utf8_validate(a.c_str(), -1, nullptr)) g_variant_builder_add(&args, "s", a.c_str());
  }
  const glib::Variant arguments(g_variant_ref_sink(g_variant_builder_end(&args)));
  const glib::Chars cwd(g_get_current_dir());
  const glib::Variant reply(g_dbus_connection_call_sync(
      bus, name.c_str(), path.c_str(), kInterface, kWithPlatformData,
      g_variant_new("(@ass@a{sv})", arguments.get(), cwd.get(), own_platform_data()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandoverTimeoutMs, nullptr, glib::out(error)));
  if (!reply && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    const glib::Object<GDBusMessage> msg(
        g_dbus_message_new_method_call(name.c_str(), path.c_str(), kInterface, "ExecuteCallback"));
    g_dbus_message_set_body(msg.get(), g_variant_new("(@ass)", arguments.get(), cwd.get()));
    g_dbus_message_set_flags(msg.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    g_dbus_connection_send_message(bus, msg.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  end_process(0);
}

}  // namespace shell
