/*
 * Drives notifier::events, which compares a previous and a next snapshot under the given prefs and
 * returns notifications in order, through one table of cases. As the rows show, node rules come
 * first (online or offline, then relay), then each network of the next snapshot in its order: a
 * new id gives "joined", a known id is checked for refusal, then the four allow flags, then the
 * address set; networks missing from next follow as "left". Bodies escape markup in labels and
 * addresses, while keys keep the raw text. A switch in the prefs silences only its own rule, and
 * enabled silences all.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notifier/notification.hpp"
#include "notifier/rules.hpp"
#include "state/app_state.hpp"
#include "zt/models/models.hpp"

namespace {

using notifier::Notification;
using notifier::NotificationPrefs;
using state::Snapshot;
using zt::models::Network;
using zt::models::NodeStatus;

// Four distinct sixteen-character ids, so each network's key suffix is unique.
const std::string kA = "aaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbb";
const std::string kC = "cccccccccccccccc";
const std::string kD = "dddddddddddddddd";

// Only online and relay (tcpFallbackActive) vary between cases; address and version stay fixed so
// they never cause a notification.
NodeStatus node(bool online, bool relay = false) {
  NodeStatus s;
  s.address = "a1b2c3d4e5";
  s.online = online;
  s.version = "1.14.2";
  s.tcpFallbackActive = relay;
  return s;
}

// Status defaults to "OK" and only allowManaged is on, so a case changes just what it names.
Network net(const std::string& id, const std::string& name = "",
            std::vector<std::string> addresses = {}, const std::string& status = "OK") {
  Network n;
  n.id = id;
  n.name = name;
  n.status = status;
  n.assignedAddresses = std::move(addresses);
  n.allowManaged = true;
  n.allowGlobal = false;
  n.allowDefault = false;
  n.allowDNS = false;
  return n;
}

// The third Snapshot member is left empty; these rules read only the status and the networks.
Snapshot snap(std::optional<NodeStatus> status, std::vector<Network> networks = {}) {
  return Snapshot{std::move(status), std::move(networks), {}};
}

// Every expected notification has the title "QuellMar"; the body comes before the key.
Notification n(std::string body, std::string key) {
  return {"QuellMar", body, key};
}

// Relies on default-constructed prefs having every switch on; the rows using it expect every kind
// of notification.
NotificationPrefs all_on() {
  return {};
}

NotificationPrefs only(bool NotificationPrefs::*member) {
  // Seven values in declaration order, enabled first: the master switch stays on and every rule is
  // off until one is turned on below.
  NotificationPrefs p{true, false, false, false, false, false, false};
  p.*member = true;
  return p;
}

// The four allow flags in one call, in the order managed, global, default, DNS.
Network with_flags(Network base, bool managed, bool global, bool def, bool dns) {
  base.allowManaged = managed;
  base.allowGlobal = global;
  base.allowDefault = def;
  base.allowDNS = dns;
  return base;
}

struct Case {
  const char* name;
  Snapshot previous, next;
  NotificationPrefs prefs;
  std::vector<Notification> want;
};

TEST(NotifierEvents, Table) {
  // Every rule on except the master switch, which must silence even a node and relay change.
  NotificationPrefs disabled = all_on();
  disabled.enabled = false;

  const Network a = net(kA, "office", {"10.0.0.2/24"});
  const Network b = net(kB, "lab");
  // Unnamed, so its notifications are labelled by its id.
  const Network c = net(kC, "");

  // Refusal means ACCESS_DENIED or NOT_FOUND: leaving OK or PORT_ERROR for it is a removal,
  // leaving REQUESTING_CONFIGURATION is not, moving between the two kinds is silent, and a new
  // network that is already refused gives only "joined". Address bodies keep the given order and
  // repeats joined by ", ", or "none" when empty; keys hold the sorted distinct set joined by ",",
  // so an emptied list yields a key ending in ":". With duplicate ids each next entry is compared
  // with the first previous entry of that id: n1 matches its address, n2 differs, so one change.
  const Case cases[] = {
      {"master switch off silences everything",
       snap(node(false)),
       snap(node(true, true), {a}),
       disabled,
       {}},
      {"nothing changed", snap(node(true, true), {a}), snap(node(true, true), {a}), all_on(), {}},
      {"node up",
       snap(node(false)),
       snap(node(true)),
       all_on(),
       {n("Node is online", "node:online")}},
      {"status lost while online",
       snap(node(true)),
       snap(std::nullopt),
       all_on(),
       {n("Node went offline", "node:offline")}},
      {"status lost while offline", snap(node(false)), snap(std::nullopt), all_on(), {}},
      {"offline and relay stop: node first",
       snap(node(true, true)),
       snap(node(false, false)),
       all_on(),
       {n("Node went offline", "node:offline"), n("Direct connectivity restored", "relay:off")}},
      {"relay starts",
       snap(node(true)),
       snap(node(true, true)),
       all_on(),
       {n("Traffic is being relayed \u2014 direct connectivity lost", "relay:on")}},
      {"relay switch off keeps node rule",
       snap(node(true, true)),
       snap(node(false, false)),
       only(&NotificationPrefs::nodeUpDown),
       {n("Node went offline", "node:offline")}},
      {"join labelled by id when unnamed, left after per-network checks",
       snap(node(true), {a, b}),
       snap(node(true), {a, c}),
       all_on(),
       {n("Joined " + kC, "joined:" + kC), n("Left lab", "left:" + kB)}},
      {"joined/left switch off",
       snap(node(true), {b}),
       snap(node(true), {c}),
       only(&NotificationPrefs::ipAddressChanged),
       {}},
      {"name change alone is silent",
       snap(node(true), {a}),
       snap(node(true), {net(kA, "renamed", {"10.0.0.2/24"})}),
       all_on(),
       {}},
      {"labels are escaped, keys are not",
       snap(node(true)),
       snap(node(true), {net(kA, "R&D <lab> &amp;")}),
       all_on(),
       {n("Joined R&amp;D &lt;lab&gt; &amp;amp;", "joined:" + kA)}},
      {"addresses are escaped like the label, the key keeps them as given",
       snap(node(true), {net(kA, "<b>x</b>", {"10.0.0.2/24"})}),
       snap(node(true), {net(kA, "<b>x</b>",
                             {"<a href='https://e.example/'>a</a>",
                              "<img src='file:///etc/passwd'>", "1&2", "&amp;"})}),
       only(&NotificationPrefs::ipAddressChanged),
       {n("IP addresses changed on &lt;b&gt;x&lt;/b&gt; \u2014 now "
          "&lt;a href='https://e.example/'&gt;a&lt;/a&gt;, "
          "&lt;img src='file:///etc/passwd'&gt;, 1&amp;2, &amp;amp;",
          "ip:" + kA +
              ":&amp;,1&2,<a href='https://e.example/'>a</a>,"
              "<img src='file:///etc/passwd'>")}},
      {"refused",
       snap(node(true), {net(kA, "x", {}, "PORT_ERROR"), net(kB, "y")}),
       snap(node(true), {net(kA, "x", {}, "NOT_FOUND"), net(kB, "y", {}, "ACCESS_DENIED")}),
       all_on(),
       {n("You were removed from x", "access-denied:" + kA),
        n("You were removed from y", "access-denied:" + kB)}},
      {"a join refused while requesting its configuration is no removal",
       snap(node(true), {net(kA, "x", {}, "REQUESTING_CONFIGURATION"),
                         net(kB, "y", {}, "REQUESTING_CONFIGURATION")}),
       snap(node(true), {net(kA, "x", {}, "ACCESS_DENIED"), net(kB, "y", {}, "NOT_FOUND")}),
       all_on(),
       {}},
      {"a refused join still reports its other changes",
       snap(node(true), {net(kA, "x", {}, "REQUESTING_CONFIGURATION")}),
       snap(node(true), {with_flags(net(kA, "x", {"10.0.0.2/24"}, "ACCESS_DENIED"), false, false,
                                    false, false)}),
       all_on(),
       {n("Managed addresses disabled on x", "netset:Managed addresses:off:" + kA),
        n("IP addresses changed on x \u2014 now 10.0.0.2/24", "ip:" + kA + ":10.0.0.2/24")}},
      {"a network admitted and later refused is removed",
       snap(node(true), {net(kA, "x", {}, "OK")}),
       snap(node(true), {net(kA, "x", {}, "ACCESS_DENIED")}),
       only(&NotificationPrefs::accessDenied),
       {n("You were removed from x", "access-denied:" + kA)}},
      {"refusal changing kind is silent",
       snap(node(true), {net(kA, "x", {}, "ACCESS_DENIED")}),
       snap(node(true), {net(kA, "x", {}, "NOT_FOUND")}),
       all_on(),
       {}},
      {"new network already refused: only joined",
       snap(node(true)),
       snap(node(true), {net(kA, "x", {}, "ACCESS_DENIED")}),
       all_on(),
       {n("Joined x", "joined:" + kA)}},
      {"two flags in table order",
       snap(node(true), {with_flags(net(kA, "x"), true, false, false, true)}),
       snap(node(true), {with_flags(net(kA, "x"), true, true, false, false)}),
       all_on(),
       {n("Global routes enabled on x", "netset:Global routes:on:" + kA),
        n("DNS disabled on x", "netset:DNS:off:" + kA)}},
      {"addresses reordered or repeated are the same set",
       snap(node(true), {net(kA, "x", {"10.0.0.2/24", "fd00::2/88"})}),
       snap(node(true), {net(kA, "x", {"fd00::2/88", "10.0.0.2/24", "fd00::2/88"})}),
       all_on(),
       {}},
      {"address list in order with repeats, key set sorted and distinct",
       snap(node(true), {net(kA, "x", {"10.0.0.2/24"})}),
       snap(node(true), {net(kA, "x", {"fd00::2/88", "10.0.0.9/24", "fd00::2/88"})}),
       all_on(),
       {n("IP addresses changed on x \u2014 now fd00::2/88, 10.0.0.9/24, fd00::2/88",
          "ip:" + kA + ":10.0.0.9/24,fd00::2/88")}},
      {"addresses gone",
       snap(node(true), {net(kA, "x", {"10.0.0.2/24"})}),
       snap(node(true), {net(kA, "x")}),
       all_on(),
       {n("IP addresses changed on x \u2014 now none", "ip:" + kA + ":")}},
      {"checks run refusal, flags, addresses for one network",
       snap(node(true), {net(kA, "x", {"10.0.0.2/24"})}),
       snap(node(true),
            {with_flags(net(kA, "x", {}, "ACCESS_DENIED"), false, false, false, false)}),
       all_on(),
       {n("You were removed from x", "access-denied:" + kA),
        n("Managed addresses disabled on x", "netset:Managed addresses:off:" + kA),
        n("IP addresses changed on x \u2014 now none", "ip:" + kA + ":")}},
      {"duplicate ids in next both match the first previous of that id",
       snap(node(true), {net(kA, "first", {"10.0.0.1/24"}), net(kA, "second", {"10.0.0.2/24"})}),
       snap(node(true), {net(kA, "n1", {"10.0.0.1/24"}), net(kA, "n2", {"10.0.0.2/24"})}),
       all_on(),
       {n("IP addresses changed on n2 \u2014 now 10.0.0.2/24", "ip:" + kA + ":10.0.0.2/24")}},
      {"several networks keep the next snapshot's order",
       snap(node(true), {net(kD, "d")}),
       snap(node(true), {net(kB, "b"), net(kA, "a")}),
       only(&NotificationPrefs::networkJoinedLeft),
       {n("Joined b", "joined:" + kB), n("Joined a", "joined:" + kA), n("Left d", "left:" + kD)}},
  };
  // Sizes are asserted first so that got[i] and want[i] are both valid in the loop.
  for (const auto& c : cases) {
    const auto got = notifier::events(c.previous, c.next, c.prefs);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Fields are compared one by one with case name and index, so a failure points at the exact
      // notification.
      EXPECT_EQ(got[i].title, c.want[i].title) << c.name << " #" << i;
      EXPECT_EQ(got[i].body, c.want[i].body) << c.name << " #" << i;
      EXPECT_EQ(got[i].key, c.want[i].key) << c.name << " #" << i;
    }
  }
}

}  // namespace
