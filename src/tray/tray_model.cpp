/*
 * Derives the tray's content from one UiSnapshot. texts_for picks the header and the tooltip's
 * short text from the connection state, build_tray_model orders the items and chooses the image,
 * and menu_entries flattens the items into the rows the shell builds, adding the id, fixed text
 * and separators each kind needs.
 */
#include "tray/tray_model.hpp"

#include "state/app_state.hpp"

namespace tray {

namespace {

// `header` fills the menu's first row; `short_text` follows the tooltip prefix.
struct Texts {
  std::string header;
  std::string short_text;
};

Texts texts_for(const state::UiSnapshot& snapshot) {
  switch (snapshot.conn) {
    case state::ConnState::ok:
      // Only an ok connection with an online status names the address: header "Online —
      // <address>", tooltip "QuellMar — online (<address>)".
      if (snapshot.status && snapshot.status->online) {
        const std::string& address = snapshot.status->address;
        return {"Online \u2014 " + address, "online (" + address + ")"};
      }
      return {"Offline", "offline"};
    case state::ConnState::serviceDown:
      return {"Service not running", "service down"};
    case state::ConnState::authFailed:
      return {"Authentication failed", "auth failed"};
    case state::ConnState::notConfigured:
      // notConfigured, and any value outside the enumeration, falls through to the setup text.
      break;
  }
  return {"Setup required", "setup required"};
}

}  // namespace

TrayModel build_tray_model(const state::UiSnapshot& snapshot) {
  Texts texts = texts_for(snapshot);

  TrayModel model;
  model.items.emplace_back(HeaderItem{std::move(texts.header)});
  if (snapshot.conn == state::ConnState::ok && !snapshot.networks.empty()) {
    NetworkListItem list;
    list.entries.reserve(snapshot.networks.size());
    for (const auto& network : snapshot.networks) {
      // An unnamed network is labelled by its id: id "abc" with status "OK" gives menu id
      // "net:abc" and label "Disconnect abc (OK)".
      const std::string& name = network.name.empty() ? network.id : network.name;
      list.entries.emplace_back(std::string(kNetworkItemPrefix) + network.id,
                                "Disconnect " + name + " (" + network.status + ")");
    }
    model.items.emplace_back(std::move(list));
  }
  model.items.emplace_back(OpenItem{});
  model.items.emplace_back(QuitItem{});
  model.tooltip = std::string(kTooltipPrefix) + texts.short_text;

  model.icon = TrayIconKind::Offline;
  // The image follows the status alone, whatever the connection state; an online node on the TCP
  // fallback shows as Relayed.
  if (snapshot.status && snapshot.status->online) {
    model.icon = snapshot.status->tcpFallbackActive ? TrayIconKind::Relayed : TrayIconKind::Online;
  }
  return model;
}

std::vector<MenuEntry> menu_entries(const TrayModel& model) {
  std::vector<MenuEntry> out;
  const MenuEntry separator{MenuEntry::Kind::separator, {}, {}, true};
  for (const TrayItem& item : model.items) {
    if (const auto* header = std::get_if<HeaderItem>(&item)) {
      out.push_back({MenuEntry::Kind::item, std::string(kStatusItemId), header->text, false});
      out.push_back(separator);
    } else if (const auto* list = std::get_if<NetworkListItem>(&item)) {
      for (const auto& [id, label] : list->entries) {
        out.push_back({MenuEntry::Kind::item, id, label, true});
      }
      out.push_back(separator);
    } else if (std::holds_alternative<OpenItem>(item)) {
      out.push_back(
          {MenuEntry::Kind::item, std::string(kOpenItemId), std::string(kOpenText), true});
    } else {
      out.push_back(
          {MenuEntry::Kind::item, std::string(kQuitItemId), std::string(kQuitText), true});
    }
  }
  return out;
}

}  // namespace tray
