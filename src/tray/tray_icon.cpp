/*
 * Holds the three built-in PNG images under a mutex, decodes one on demand and drives icon "main"
 * in the shell's tray registry. init_icon creates the icon with the Offline image and a menu
 * callback; refresh turns the current UiSnapshot into a TrayModel, then into menu rows, tooltip
 * and image. set_builtin_icons must run before any decoding, because an empty image aborts the
 * process.
 */
#include "tray/tray_icon.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "commands/app.hpp"
#include "state/app_state.hpp"
#include "tray/handlers.hpp"

namespace tray {
namespace {

std::mutex icons_mutex;
std::array<std::string_view, 3> builtin_icons;

[[noreturn]] void fatal_icon() {
  std::fputs("embedded tray icon decodes\n", stderr);
  std::abort();
}

}  // namespace

void set_builtin_icons(std::array<std::string_view, 3> pngs) {
  std::lock_guard lock(icons_mutex);
  builtin_icons = pngs;
}

DecodedIcon icon_for(TrayIconKind kind) {
  std::string_view png;
  {
    std::lock_guard lock(icons_mutex);
    // Only the view is copied under the lock and decoding runs outside it, so the bytes it points
    // to must stay valid after set_builtin_icons.
    png = builtin_icons.at(static_cast<std::size_t>(kind));
  }
  if (png.empty()) fatal_icon();
  const glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) fatal_icon();
  const bool fed = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // Only a 32x32 image with an alpha channel passes; a failed write or close, or any other size,
  // aborts.
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != 32 || gdk_pixbuf_get_height(pixbuf) != 32 ||
      !gdk_pixbuf_get_has_alpha(pixbuf)) {
    fatal_icon();
  }
  // The loader owns the image it returns: the icon takes a reference of its own.
  return DecodedIcon(GDK_PIXBUF(g_object_ref(pixbuf)));
}

std::string icon_name(TrayIconKind kind) {
  switch (kind) {
    case TrayIconKind::Online:
      return "quellmar-online";
    case TrayIconKind::Relayed:
      return "quellmar-relayed";
    case TrayIconKind::Offline:
      // Offline, and any value outside the enumeration, falls through to the offline name.
      break;
  }
  return "quellmar-offline";
}

std::vector<shell::MenuItem> menu_items(const TrayModel& model) {
  std::vector<shell::MenuItem> out;
  for (const auto& e : menu_entries(model)) {
    shell::MenuItem item;
    item.separator = e.kind == MenuEntry::Kind::separator;
    item.id = e.id;
    item.text = e.text;
    item.enabled = e.enabled;
    // Marks "open" as the entry that activating the icon chooses.
    item.icon_activates = !item.separator && e.id == "open";
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<void, std::string> init_icon(shell::AppHandle app, commands::ShellOps& ops) {
  const auto image = icon_for(TrayIconKind::Offline);
  shell::TrayIconOptions options;
  options.id = std::string(kIconId);
  options.image_name = icon_name(TrayIconKind::Offline);
  options.image = image.get();
  options.on_menu = [&ops](shell::AppHandle a, const std::string& id) {
    // The App is looked up at each choice; without one the choice is dropped.
    if (const auto app_object = a.state<commands::App>()) handle_tray_menu(*app_object, ops, id);
  };
  auto created = app.tray_create(std::move(options));
  if (!created) return std::unexpected(created.error());
  return {};
}

void refresh(shell::AppHandle app) {
  const auto app_object = app.state<commands::App>();
  if (!app_object) return;
  const TrayModel model = build_tray_model(app_object->app_state->ui_snapshot());
  const auto items = menu_items(model);
  auto icon = app.tray_by_id(kIconId);
  if (!icon) return;
  // Menu, then tooltip, then image; the first failing call skips the rest.
  if (!icon->set_menu(items)) return;
  if (!icon->set_tooltip(model.tooltip)) return;
  const auto image = icon_for(model.icon);
  icon->set_image(icon_name(model.icon), image.get());
}

void set_enabled(shell::AppHandle app, commands::ShellOps& ops, bool enabled) {
  if (auto icon = app.tray_by_id(kIconId)) {
    icon->set_visible(enabled);
    return;
  }
  // An absent icon is created only when enabling, and filled at once, because init_icon leaves it
  // without menu and tooltip.
  if (enabled && init_icon(app, ops)) refresh(app);
}

}  // namespace tray
