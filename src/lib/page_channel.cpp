/*
 * Serves one session-bus method that runs script text in the page of window "main".
 * install_page_channel registers the object at "/" and asks for the bus name. on_call handles each
 * call and answers only once the page's script has finished.
 */
#include "lib/page_channel.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "glib/owned.hpp"

namespace quellmar {
namespace {

// Introspection data: one interface with one method, Run, taking a string and returning a string.
constexpr const char* kXml =
    "<node><interface name='org.quellmar.TestPage'>"
    "<method name='Run'><arg type='s' name='body' direction='in'/>"
    "<arg type='s' name='json' direction='out'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const auto* app = static_cast<shell::AppHandle*>(data);
  auto window = app->window("main");
  // Any other method name, or a call when window "main" no longer exists, gets a D-Bus error at
  // once.
  if (g_strcmp0(method, "Run") != 0 || !window) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.quellmar.TestPage.Error",
                                               "no such method or no window");
    return;
  }
  const gchar* body = nullptr;
  // "&s" borrows the string from `parameters` rather than copying it.
  g_variant_get(parameters, "(&s)", &body);
  // The invocation is completed inside the callback. On success the text is the single out string;
  // otherwise it is the D-Bus error's message.
  window->run_script(body, [invocation](bool ok, std::string text) {
    if (ok) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.quellmar.TestPage.Error",
                                                 text.c_str());
    }
  });
}

}  // namespace

void install_page_channel(shell::AppHandle app) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus the channel is skipped with a message and the program keeps running.
  if (!bus) {
    std::fputs("page channel: no session bus\n", stderr);
    return;
  }
  const glib::NodeInfo info(g_dbus_node_info_new_for_xml(kXml, nullptr));
  // Static because the registration keeps a pointer to the table.
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // Lives as long as the process, like the bus connection it serves on.
  auto* handle = new shell::AppHandle(app);
  // `interfaces[0]` is the only interface kXml declares.
  g_dbus_connection_register_object(bus, "/", info->interfaces[0], &vtable, handle, nullptr,
                                    nullptr);
  const std::string name = app.config().identifier + ".TestPage";
  // No acquired or lost callbacks are given, so failing to get the name goes unreported.
  g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                               nullptr, nullptr);
}

}  // namespace quellmar
