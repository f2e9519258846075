#include "notifier/send.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "glib/owned.hpp"
#include "io/files.hpp"
#include "text/text.hpp"

namespace notifier {

namespace {

constexpr unsigned char kIconPng[] = {
#include "notifier/notify_icon_png.inc"
};

// An absolute directory named by the environment variable `name`, or none.
std::optional<std::filesystem::path> absolute_dir(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// A directory that only this user can write to: `dir` itself, not a link, owned by the
// effective user, with no permission for group or others. Created when missing.
bool private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The directory of the icon file: "quellmar" in the user's cache directory, or, with neither
// XDG_CACHE_HOME nor HOME an absolute path, a private per-user directory in the system's
// temporary directory; none when no such place can be had.
std::optional<std::filesystem::path> icon_dir() {
  auto base = absolute_dir("XDG_CACHE_HOME");
  if (!base) {
    if (auto home = absolute_dir("HOME")) base = *home / ".cache";
  }
  if (base) {
    const std::filesystem::path dir = *base / "quellmar";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::nullopt;
    return dir;
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec || !tmp.is_absolute()) tmp = "/tmp";
  const std::filesystem::path dir = tmp / ("quellmar-" + std::to_string(::geteuid()));
  if (!private_dir(dir)) return std::nullopt;
  return dir;
}

}  // namespace

std::string_view builtin_icon_png() {
  return {reinterpret_cast<const char*>(kIconPng), sizeof kIconPng};
}

namespace detail {

std::string compute_notify_icon() {
  const auto dir = icon_dir();
  if (!dir) return {};
  const std::filesystem::path path = *dir / "notify-icon.png";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Written beside and renamed into place: a link planted at the path is replaced, not followed.
    if (!io::replace_file(path, builtin_icon_png(), 0644)) return {};
    if (::stat(path.c_str(), &st) != 0) return {};
  }
  if (!S_ISREG(st.st_mode)) return {};
  return text::utf8_lossy(path.native());
}

}  // namespace detail

// The cached path and the connection below are never destroyed: a sender's worker may still be
// inside send() while the process runs its exit handlers.
const std::string& notify_icon() {
  static const std::string& icon = *new std::string(detail::compute_notify_icon());
  return icon;
}

GDBusConnection* session_conn() {
  static GDBusConnection* const conn = []() -> GDBusConnection* {
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (c == nullptr) return nullptr;
    // A bus that goes away must not end the process.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
  }();
  return conn;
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

  const glib::Object<GDBusProxy> proxy(g_dbus_proxy_new_sync(
      conn,
      static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                   G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
      nullptr, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", nullptr, nullptr));
  if (!proxy) {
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
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

}  // namespace notifier
