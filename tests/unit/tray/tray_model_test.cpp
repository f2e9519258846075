/*
 * Checks that build_tray_model turns a UI snapshot (connection state, optional node status and
 * network list) into a TrayModel holding a tooltip, ordered menu items and an icon kind. It also
 * checks that menu_entries flattens that model into the id, label and enabled rows a menu shows. A
 * table of named cases drives the first check, and the helpers network, node and snap fill in only
 * the fields each case varies.
 */
#include "tray/tray_model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/app_state.hpp"
#include "zt/models/models.hpp"

namespace {

using state::ConnState;
using tray::HeaderItem;
using tray::MenuEntry;
using tray::NetworkListItem;
using tray::OpenItem;
using tray::QuitItem;
using tray::TrayIconKind;
using tray::TrayModel;

zt::models::Network network(std::string id, std::string name, std::string status) {
  zt::models::Network n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.status = std::move(status);
  return n;
}

zt::models::NodeStatus node(bool online, bool relayed) {
  zt::models::NodeStatus s;
  // Address and version stay fixed so that only online and the relay flag vary; the address
  // reappears in both the header and the tooltip.
  s.address = "89e92ceee5";
  s.online = online;
  s.version = "1.14.2";
  s.tcpFallbackActive = relayed;
  return s;
}

// The second network has an empty name, so its label must fall back to the id.
const std::vector<zt::models::Network> kTwo = {
    network("a1b2c3d4e5f60718", "lab", "OK"),
    network("5075241280a394d4", "", "REQUESTING_CONFIGURATION"),
};

// Expected rendering of kTwo: the id is "net:" plus the network id, and the label is "Disconnect
// <name or id> (<status>)".
const NetworkListItem kTwoItems{{
    {"net:a1b2c3d4e5f60718", "Disconnect lab (OK)"},
    {"net:5075241280a394d4", "Disconnect 5075241280a394d4 (REQUESTING_CONFIGURATION)"},
}};

struct Case {
  const char* name;
  state::UiSnapshot snapshot;
  TrayModel expected;
};

state::UiSnapshot snap(ConnState conn, std::optional<zt::models::NodeStatus> status,
                       std::vector<zt::models::Network> networks = {}) {
  state::UiSnapshot s;
  s.conn = conn;
  s.status = std::move(status);
  s.networks = std::move(networks);
  return s;
}

TEST(TrayModel, Table) {
  const std::string online_header = "Online \u2014 89e92ceee5";
  const std::string online_tip = "QuellMar \u2014 online (89e92ceee5)";
  // Network items appear only with ConnState::ok, even when the node is offline. serviceDown and
  // authFailed hide them but still take the icon from the last node status, where
  // tcpFallbackActive gives Relayed. A missing status, or the start-up snapshot, gives Offline.
  const Case cases[] = {
      {"start-up state",
       state::UiSnapshot{},
       {"QuellMar \u2014 setup required",
        {HeaderItem{"Setup required"}, OpenItem{}, QuitItem{}},
        TrayIconKind::Offline}},
      {"online with two networks",
       snap(ConnState::ok, node(true, false), kTwo),
       {online_tip,
        {HeaderItem{online_header}, kTwoItems, OpenItem{}, QuitItem{}},
        TrayIconKind::Online}},
      {"relayed",
       snap(ConnState::ok, node(true, true), kTwo),
       {online_tip,
        {HeaderItem{online_header}, kTwoItems, OpenItem{}, QuitItem{}},
        TrayIconKind::Relayed}},
      {"ok without networks",
       snap(ConnState::ok, node(true, false)),
       {online_tip, {HeaderItem{online_header}, OpenItem{}, QuitItem{}}, TrayIconKind::Online}},
      {"ok but node offline",
       snap(ConnState::ok, node(false, true), kTwo),
       {"QuellMar \u2014 offline",
        {HeaderItem{"Offline"}, kTwoItems, OpenItem{}, QuitItem{}},
        TrayIconKind::Offline}},
      {"ok without status",
       snap(ConnState::ok, std::nullopt),
       {"QuellMar \u2014 offline",
        {HeaderItem{"Offline"}, OpenItem{}, QuitItem{}},
        TrayIconKind::Offline}},
      {"service down keeps the last colour, hides networks",
       snap(ConnState::serviceDown, node(true, false), kTwo),
       {"QuellMar \u2014 service down",
        {HeaderItem{"Service not running"}, OpenItem{}, QuitItem{}},
        TrayIconKind::Online}},
      {"auth failed",
       snap(ConnState::authFailed, node(true, true), kTwo),
       {"QuellMar \u2014 auth failed",
        {HeaderItem{"Authentication failed"}, OpenItem{}, QuitItem{}},
        TrayIconKind::Relayed}},
      {"names are not escaped",
       snap(ConnState::ok, node(true, false), {network("0123456789abcdef", "R&D <lab>", "OK")}),
       {online_tip,
        {HeaderItem{online_header},
         NetworkListItem{{{"net:0123456789abcdef", "Disconnect R&D <lab> (OK)"}}}, OpenItem{},
         QuitItem{}},
        TrayIconKind::Online}},
  };
  // Each case's name is streamed into the failure so a mismatch points to its row.
  for (const auto& c : cases) {
    EXPECT_EQ(tray::build_tray_model(c.snapshot), c.expected) << c.name;
  }
}

TEST(TrayModel, MenuEntriesInOrderWithSeparators) {
  using K = MenuEntry::Kind;
  // A separator has an empty id and label but is still flagged enabled.
  const MenuEntry sep{K::separator, "", "", true};
  const MenuEntry open{K::item, "open", "Open QuellMar", true};
  const MenuEntry quit{K::item, "quit", "Quit", true};

  // The header becomes a disabled "status" item, one separator precedes Open and Quit, and none
  // sits between those two.
  EXPECT_EQ(
      tray::menu_entries(tray::build_tray_model(state::UiSnapshot{})),
      (std::vector<MenuEntry>{{K::item, "status", "Setup required", false}, sep, open, quit}));

  // With networks present, the network rows are enclosed by a separator on each side.
  EXPECT_EQ(
      tray::menu_entries(tray::build_tray_model(snap(ConnState::ok, node(true, false), kTwo))),
      (std::vector<MenuEntry>{{K::item, "status", "Online \u2014 89e92ceee5", false},
                              sep,
                              {K::item, "net:a1b2c3d4e5f60718", "Disconnect lab (OK)", true},
                              {K::item, "net:5075241280a394d4",
                               "Disconnect 5075241280a394d4 (REQUESTING_CONFIGURATION)", true},
                              sep,
                              open,
                              quit}));
}

}  // namespace
