/*
 * Builds the application configuration from the embedded table. It requires the configuration text
 * and the page's index file, then attaches the table, the window icon and the page's bridge names.
 * It also hands out the tray's three built-in images from the same table.
 */
#include "lib/config.hpp"

#include "lib/embedded.hpp"

namespace quellmar {
namespace {

// Views the named resource's bytes as text without copying. A missing name gives an empty view, so
// a missing file and an empty one look the same to callers.
std::string_view resource(const shell::AssetTable& table, std::string_view name) {
  const auto* f = shell::find_file(table.resources, name);
  return f ? std::string_view(reinterpret_cast<const char*>(f->data), f->size) : std::string_view();
}

}  // namespace

std::expected<shell::AppConfig, std::string> build_config() {
  const auto& table = embedded_assets();
  const auto text = resource(table, "app.json");
  if (text.empty()) return std::unexpected(std::string("no embedded configuration"));
  auto config = shell::parse_app_config(text);
  // A parse error is handed back unchanged.
  if (!config) return config;
  if (!shell::find_file(table.web, "/index.html"))
    return std::unexpected(std::string("no embedded page"));
  // The table is attached only after the page check, so a returned configuration always has
  // "/index.html".
  config->assets = table;
  config->window_icon_png = resource(table, "app.png");
  // The page's side of these names is ui/src/core/bridge.ts.
  config->page = {
      .scheme = "quellmar", .bridge_handler = "quellmar", .event_function = "__quellmar_event"};
  return config;
}

std::array<std::string_view, 3> tray_icon_images() {
  const auto& table = embedded_assets();
  return {resource(table, "tray-online.png"), resource(table, "tray-relayed.png"),
          resource(table, "tray-offline.png")};
}

}  // namespace quellmar
