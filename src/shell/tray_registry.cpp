/*
 * Keeps the application's tray icons. Each TrayIcon shares a TrayImpl that tray_create builds and
 * adds to core->trays, and it works through the indicator library's function table, returning
 * false when that table or the icon's indicator is absent. Images are saved as PNG files in a
 * per-user directory that the indicator is pointed at, and it finds them there by name. Each menu
 * entry carries its id as object data, and choosing an entry calls the icon's on_menu with that
 * id.
 */
#include <unistd.h>

#include <gdk/gdkx.h>

#include "shell/appindicator.hpp"
#include "shell/core.hpp"

namespace shell {
namespace {

// Per user and program: "<runtime dir>/<program name>-tray-<uid>".
std::string tray_image_dir(const Core& core) {
  // For example, runtime dir "/run/user/1000", program name "app" and uid 1000 give
  // "/run/user/1000/app-tray-1000".
  return std::string(g_get_user_runtime_dir()) + "/" + core.config.program_name + "-tray-" +
         std::to_string(getuid());
}

bool write_tray_image(TrayImpl& impl, const std::string& name, GdkPixbuf* image) {
  // A name already written is not written again, even for a different image: the first file under
  // a name stays in use.
  for (const auto& n : impl.written) {
    if (n == name) return true;
  }
  const std::string dir = tray_image_dir(*impl.core);
  // Mode 0700 keeps the directory to its user; an existing directory also counts as success.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  const std::string file = dir + "/" + name + ".png";
  if (!gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr)) return false;
  impl.written.push_back(name);
  return true;
}

void on_tray_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<TrayImpl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qm-id"));
  // Entries whose id data is missing are ignored.
  if (impl->on_menu && id) impl->on_menu(AppHandle(impl->core), id);
}

}  // namespace

const std::string& TrayIcon::id() const {
  return impl_->id;
}

bool TrayIcon::set_menu(const std::vector<MenuItem>& items) {
  const auto* api = indicator::api();
  if (!api || !impl_->indicator) return false;
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return false;
  // Only the first entry marked icon_activates becomes the icon's target; any later marked entries
  // are ignored.
  GtkWidget* icon_item = nullptr;
  for (const auto& spec : items) {
    GtkWidget* item = spec.separator ? gtk_separator_menu_item_new()
                                     : gtk_menu_item_new_with_label(spec.text.c_str());
    if (!item) {
      // Destroying the half-built menu also frees the items already appended; the indicator keeps
      // its current menu.
      gtk_widget_destroy(menu);
      return false;
    }
    if (!spec.separator) {
      g_object_set_data_full(G_OBJECT(item), "qm-id", g_strdup(spec.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, spec.enabled);
      g_signal_connect(item, "activate", G_CALLBACK(on_tray_item), impl_.get());
      if (spec.icon_activates && !icon_item) icon_item = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // The indicator takes the menu over and releases the previous one itself. Its secondary
  // activation (the nearest it has to a click on the icon) opens the window; the old target goes
  // with the old menu, so it is cleared first.
  if (api->set_secondary_activate_target)
    api->set_secondary_activate_target(impl_->indicator, nullptr);
  api->set_menu(impl_->indicator, GTK_MENU(menu));
  if (api->set_secondary_activate_target && icon_item) {
    api->set_secondary_activate_target(impl_->indicator, icon_item);
  }
  impl_->menu = menu;
  return true;
}

bool TrayIcon::set_tooltip(const std::string& text) {
  // The indicator has no tooltip of its own; hosts show its title in that place.
  const auto* api = indicator::api();
  if (!api || !impl_->indicator) return false;
  api->set_title(impl_->indicator, text.c_str());
  return true;
}

bool TrayIcon::set_image(const std::string& name, GdkPixbuf* image) {
  const auto* api = indicator::api();
  if (!api || !impl_->indicator || !image) return false;
  if (!write_tray_image(*impl_, name, image)) return false;
  // The image name serves as both the icon name and its description, resolved against the theme
  // path set in tray_create.
  api->set_icon_full(impl_->indicator, name.c_str(), name.c_str());
  return true;
}

bool TrayIcon::set_visible(bool visible) {
  const auto* api = indicator::api();
  if (!api || !impl_->indicator) return false;
  // Passive status hides the icon without destroying the indicator.
  api->set_status(impl_->indicator,
                  visible ? indicator::Api::kStatusActive : indicator::Api::kStatusPassive);
  return true;
}

std::optional<TrayIcon> AppHandle::tray_by_id(std::string_view id) const {
  // A linear search by exact id, so ids act as the registry's keys.
  for (const auto& t : core_->trays) {
    if (t->id == id) return TrayIcon(t);
  }
  return std::nullopt;
}

std::expected<TrayIcon, std::string> AppHandle::tray_create(TrayIconOptions options) const {
  // A duplicate id is refused before any file is written or indicator made.
  if (tray_by_id(options.id))
    return std::unexpected("a tray icon with id " + options.id + " exists");
  const auto* api = indicator::api();
  if (!api) return std::unexpected(std::string("no tray library (libayatana-appindicator3) found"));
  auto impl = std::make_shared<TrayImpl>();
  impl->core = core_;
  impl->id = options.id;
  impl->on_menu = std::move(options.on_menu);
  // The indicator starts with its image in place; the image directory holds it by name.
  const std::string dir = tray_image_dir(*core_);
  // The image is written before the indicator exists, so create can find it by name; a null image
  // gets the same refusal.
  if (!options.image || !write_tray_image(*impl, options.image_name, options.image)) {
    return std::unexpected("cannot write the tray image to " + dir);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) indicator::no_status_icon_stand_in(*api);
  // Every icon of this program is created with the same indicator id, the program name.
  const std::string indicator_id = core_->config.program_name;
  impl->indicator = api->create(indicator_id.c_str(), options.image_name.c_str(),
                                indicator::Api::kCategoryApplicationStatus);
  if (!impl->indicator) return std::unexpected(std::string("the tray icon could not be created"));
  api->set_icon_theme_path(impl->indicator, dir.c_str());
  api->set_icon_full(impl->indicator, options.image_name.c_str(), options.image_name.c_str());
  api->set_status(impl->indicator, indicator::Api::kStatusActive);
  // Only a fully created icon enters the registry; earlier failures leave core->trays unchanged.
  core_->trays.push_back(impl);
  return TrayIcon(impl);
}

}  // namespace shell
