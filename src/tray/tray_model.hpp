// What the tray icon shows, derived from one `UiSnapshot`: the menu's items, the tooltip and which
// of the three built-in images to use. Pure data; the shell turns it into a real menu.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace state {
struct UiSnapshot;
}

namespace tray {

// Ids of the tray icon and of its menu items.
inline constexpr std::string_view kIconId = "main";
inline constexpr std::string_view kStatusItemId = "status";
inline constexpr std::string_view kOpenItemId = "open";
inline constexpr std::string_view kQuitItemId = "quit";
inline constexpr std::string_view kNetworkItemPrefix = "net:";

inline constexpr std::string_view kOpenText = "Open QuellMar";
inline constexpr std::string_view kQuitText = "Quit";
inline constexpr std::string_view kTooltipPrefix = "QuellMar \u2014 ";

// Index into the three built-in images.
enum class TrayIconKind : std::uint8_t { Online = 0, Relayed = 1, Offline = 2 };

struct HeaderItem {
  std::string text;
  bool operator==(const HeaderItem&) const = default;
};

// One enabled "Disconnect ..." entry per network: (menu id, label).
struct NetworkListItem {
  std::vector<std::pair<std::string, std::string>> entries;
  bool operator==(const NetworkListItem&) const = default;
};

struct OpenItem {
  bool operator==(const OpenItem&) const = default;
};

struct QuitItem {
  bool operator==(const QuitItem&) const = default;
};

using TrayItem = std::variant<HeaderItem, NetworkListItem, OpenItem, QuitItem>;

struct TrayModel {
  std::string tooltip;
  std::vector<TrayItem> items;
  TrayIconKind icon = TrayIconKind::Offline;
  bool operator==(const TrayModel&) const = default;
};

// Header, network entries only while the connection state is `ok`, then open and quit. The icon
// follows the node status alone (it keeps the last status's colour while the service is down).
TrayModel build_tray_model(const state::UiSnapshot& snapshot);

// One row of the real menu, in order: the header is a disabled item followed by a separator, the
// network entries are followed by one separator, then "open" and "quit".
struct MenuEntry {
  enum class Kind : std::uint8_t { item, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool operator==(const MenuEntry&) const = default;
};

std::vector<MenuEntry> menu_entries(const TrayModel& model);

}  // namespace tray
