#include "notifier/send.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "glib/owned.hpp"
#include "text/text.hpp"

namespace notifier {

namespace {

constexpr unsigned char kIconPng[] = {
#include "notifier/notify_icon_png.inc"
};

std::filesystem::path cache_base() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg != '\0') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr) return std::filesystem::path(home) / ".cache";
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

bool write_builtin_icon(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(kIconPng), sizeof kIconPng);
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

std::string_view builtin_icon_png() {
  return {reinterpret_cast<const char*>(kIconPng), sizeof kIconPng};
}

namespace detail {

std::string compute_notify_icon() {
  const std::filesystem::path path = cache_base() / "quellmar" / "notify-icon.png";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (!write_builtin_icon(path)) return {};
    if (::stat(path.c_str(), &st) != 0) return {};
  }
  if (!S_ISREG(st.st_mode)) return {};
  return text::utf8_lossy(path.native());
}

}  // namespace detail

const std::string& notify_icon() {
  static const std::string icon = detail::compute_notify_icon();
  return icon;
}

GDBusConnection* session_conn() {
  static const glib::Object<GDBusConnection> conn = []() -> glib::Object<GDBusConnection> {
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (c == nullptr) {
      g_clear_error(&error);
      return nullptr;
    }
    // A bus that goes away must not end the process.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    return glib::Object<GDBusConnection>(c);
  }();
  return conn.get();
}

void send(std::string_view summary, std::string_view body) {
  const std::string& icon = notify_icon();

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));

  GDBusConnection* conn = session_conn();
  if (!conn) {
    g_variant_builder_clear(&hints);
    return;
  }

  GError* error = nullptr;
  const glib::Object<GDBusProxy> proxy(g_dbus_proxy_new_sync(
      conn,
      static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                   G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
      nullptr, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", nullptr, &error));
  if (!proxy) {
    g_clear_error(&error);
    g_variant_builder_clear(&hints);
    return;
  }

  const std::string summary_text = text::utf8_lossy(summary);
  const std::string body_text = text::utf8_lossy(body);
  const std::string icon_text = text::utf8_lossy(icon);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariant* args =
      g_variant_new("(susssasa{sv}i)", kAppName, guint32{0}, icon_text.c_str(),
                    summary_text.c_str(), body_text.c_str(), &actions, &hints, gint32{kExpiryMs});

  const glib::Variant reply(g_dbus_proxy_call_sync(proxy.get(), "Notify", args,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  g_clear_error(&error);
}

}  // namespace notifier
