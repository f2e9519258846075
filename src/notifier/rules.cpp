/*
 * Compares two snapshots and turns each difference into a desktop notification, subject to the
 * user's switches. events applies the rules in a fixed order: node online state, relay fallback,
 * then joins, removals, flag changes and address changes for the networks in next, then networks
 * that left. Networks are matched by id through an index built from a list, and each key encodes
 * the change itself.
 */
#include "notifier/rules.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

namespace notifier {

namespace {

constexpr const char* kTitle = "QuellMar";

bool refused(const std::string& status) {
  // Both statuses count as a refusal; any other status, unknown ones included, does not.
  return status == "ACCESS_DENIED" || status == "NOT_FOUND";
}

// A network turning into a refusal while it still waited for its first configuration was never
// joined: the controller refused the join (or has not admitted the node yet), nothing was taken.
bool removed(const std::string& before, const std::string& now) {
  // For example, a status such as OK changing to ACCESS_DENIED counts as removal, while
  // ACCESS_DENIED changing to NOT_FOUND does not because the network was already refused.
  return !refused(before) && before != "REQUESTING_CONFIGURATION" && refused(now);
}

// The networks of a list by id. A repeated id keeps its first network, the one a scan from the
// front would find.
using NetworkIndex = std::unordered_map<std::string_view, const zt::models::Network*>;

NetworkIndex index_by_id(const std::vector<zt::models::Network>& list) {
  NetworkIndex index;
  index.reserve(list.size());
  // try_emplace leaves an existing entry untouched. The keys view the list's own strings, so the
  // index is valid only while that list lives unchanged.
  for (const auto& n : list) index.try_emplace(n.id, &n);
  return index;
}

const zt::models::Network* find_by_id(const NetworkIndex& index, const std::string& id) {
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

std::set<std::string_view> address_set(const zt::models::Network& n) {
  // A set makes the comparison ignore order and repeats: [a, b] and [b, a, a] compare equal.
  return {n.assignedAddresses.begin(), n.assignedAddresses.end()};
}

std::string join(const auto& items, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += sep;
    out += item;
    first = false;
  }
  return out;
}

struct Flag {
  bool zt::models::Network::*member;
  const char* name;
};

// The four watched flags; each name is used in both the body and the key.
constexpr Flag kFlags[] = {
    {&zt::models::Network::allowManaged, "Managed addresses"},
    {&zt::models::Network::allowGlobal, "Global routes"},
    {&zt::models::Network::allowDefault, "Default route"},
    {&zt::models::Network::allowDNS, "DNS"},
};

void add(std::vector<Notification>& out, std::string body, std::string key) {
  out.push_back(Notification{kTitle, std::move(body), std::move(key)});
}

}  // namespace

std::string markup_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string label(const zt::models::Network& network) {
  return markup_text(network.name.empty() ? network.id : network.name);
}

std::vector<Notification> events(const state::Snapshot& previous, const state::Snapshot& next,
                                 const NotificationPrefs& prefs) {
  std::vector<Notification> out;
  if (!prefs.enabled) return out;

  if (prefs.nodeUpDown) {
    // A missing status counts as offline, so the first status that reports online raises "Node is
    // online".
    const bool was = previous.status && previous.status->online;
    const bool now = next.status && next.status->online;
    if (was != now) {
      if (now) {
        add(out, "Node is online", "node:online");
      } else {
        add(out, "Node went offline", "node:offline");
      }
    }
  }

  if (prefs.relayWarnings) {
    const bool was = previous.status && previous.status->tcpFallbackActive;
    const bool now = next.status && next.status->tcpFallbackActive;
    if (was != now) {
      if (now) {
        add(out, "Traffic is being relayed \u2014 direct connectivity lost", "relay:on");
      } else {
        add(out, "Direct connectivity restored", "relay:off");
      }
    }
  }

  const NetworkIndex before = index_by_id(previous.networks);
  for (const auto& n : next.networks) {
    // A network with no match in previous is new. Only the joined rule applies to it, and the
    // removal, flag and address rules are skipped.
    const zt::models::Network* p = find_by_id(before, n.id);
    if (p == nullptr) {
      if (prefs.networkJoinedLeft) add(out, "Joined " + label(n), "joined:" + n.id);
      continue;
    }
    if (prefs.accessDenied && removed(p->status, n.status)) {
      add(out, "You were removed from " + label(n), "access-denied:" + n.id);
    }
    if (prefs.networkSettingsChanged) {
      for (const Flag& flag : kFlags) {
        const bool value = n.*flag.member;
        // Only flags that differ raise a notification. For example, DNS turning on in network abc
        // gives the key netset:DNS:on:abc.
        if (value == p->*flag.member) continue;
        add(out, std::string(flag.name) + (value ? " enabled" : " disabled") + " on " + label(n),
            std::string("netset:") + flag.name + (value ? ":on:" : ":off:") + n.id);
      }
    }
    if (prefs.ipAddressChanged) {
      const auto now_set = address_set(n);
      // The key joins the sorted, unescaped set, while the body lists the escaped addresses in
      // service order, or "none" when the list is empty.
      if (address_set(*p) != now_set) {
        // Notification servers read bodies as markup: every text of the service is escaped.
        std::vector<std::string> shown;
        shown.reserve(n.assignedAddresses.size());
        for (const auto& a : n.assignedAddresses) shown.push_back(markup_text(a));
        const std::string list = shown.empty() ? std::string("none") : join(shown, ", ");
        add(out, "IP addresses changed on " + label(n) + " \u2014 now " + list,
            "ip:" + n.id + ":" + join(now_set, ","));
      }
    }
  }

  if (prefs.networkJoinedLeft) {
    const NetworkIndex after = index_by_id(next.networks);
    // This runs after the loop, so notifications for networks that left always come after those
    // for networks still present.
    for (const auto& p : previous.networks) {
      if (find_by_id(after, p.id) == nullptr) {
        add(out, "Left " + label(p), "left:" + p.id);
      }
    }
  }
  return out;
}

}  // namespace notifier
