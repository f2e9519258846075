#include <gio/gio.h>

#include "shell/core.hpp"

namespace shell {
namespace {

constexpr const char* kSingleInstanceXml =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

void on_single_instance_call(GDBusConnection*, const gchar*, const gchar*,
                             const gchar* interface_name, const gchar* method_name,
                             GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) {
  auto* core = static_cast<Core*>(data);
  // GDBus has checked the signature against the introspection data already; this guards the rest.
  if (g_strcmp0(interface_name, "org.SingleInstance.DBus") != 0 ||
      g_strcmp0(method_name, "ExecuteCallback") != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "expected ExecuteCallback(as argv, s cwd)");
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
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (core->second_instance)
    core->second_instance(AppHandle(core), std::move(argv), std::move(dir));
}

// This process's command line, as the kernel holds it.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  gchar* raw = nullptr;
  gsize len = 0;
  if (g_file_get_contents("/proc/self/cmdline", &raw, &len, nullptr)) {
    const glib::Chars text(raw);
    std::string_view all(text.get(), len);
    while (!all.empty()) {
      const auto end = all.find('\0');
      args.emplace_back(all.substr(0, end));
      if (end == std::string_view::npos) break;
      all.remove_prefix(end + 1);
    }
  }
  return args;
}

}  // namespace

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
  // Taken: hand over to the first instance and end. The reply is not awaited.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& a : own_arguments()) {
    if (g_utf8_validate(a.c_str(), -1, nullptr)) g_variant_builder_add(&args, "s", a.c_str());
  }
  const glib::Chars cwd(g_get_current_dir());
  const glib::Object<GDBusMessage> msg(g_dbus_message_new_method_call(
      name.c_str(), path.c_str(), "org.SingleInstance.DBus", "ExecuteCallback"));
  g_dbus_message_set_body(msg.get(), g_variant_new("(ass)", &args, cwd.get()));
  g_dbus_message_set_flags(msg.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_dbus_connection_send_message(bus, msg.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  end_process(0);
}

}  // namespace shell
