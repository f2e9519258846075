// The records of the ZeroTier One service's local API: node status, networks, peers, moons,
// and the envelope around the node's port settings in GET /status.
//
// Every record reads strictly from the reply text and writes back with the same keys:
//
//   json::ReadResult<std::vector<Peer>> peers = zt::models::from_json<std::vector<Peer>>(body);
//   std::string text = zt::models::to_json(network);   // compact, keys in declaration order
//   nlohmann::json v = zt::models::to_value(status);   // generic value, keys sorted
//   std::string t = zt::models::to_value_text(peers);  // that value's compact text, built directly
//
// The reading rules (unknown keys skipped, duplicates and missing keys refused, null only for
// `via` and `dns`, array form, positions in messages) are those of json/record.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "zt/models/status_settings.hpp"

namespace zt::models {

// The node itself (GET /status).
struct NodeStatus {
  std::string address;
  bool online = false;
  std::string version;
  bool tcpFallbackActive = false;
  std::string publicIdentity;

  bool operator==(const NodeStatus&) const = default;
};

constexpr auto json_schema(json::Tag<NodeStatus>) {
  return json::record<NodeStatus>(
      "NodeStatus", json::required("address", &NodeStatus::address),
      json::required("online", &NodeStatus::online),
      json::required("version", &NodeStatus::version),
      json::defaulted("tcpFallbackActive", &NodeStatus::tcpFallbackActive),
      json::defaulted("publicIdentity", &NodeStatus::publicIdentity));
}

// The DNS block of a network.
struct NetworkDns {
  std::string domain;
  std::vector<std::string> servers;

  bool operator==(const NetworkDns&) const = default;
};

constexpr auto json_schema(json::Tag<NetworkDns>) {
  return json::record<NetworkDns>("NetworkDns", json::defaulted("domain", &NetworkDns::domain),
                                  json::defaulted("servers", &NetworkDns::servers));
}

// One route of a network.
struct Route {
  std::string target;
  std::optional<std::string> via;
  std::int64_t metric = 0;

  bool operator==(const Route&) const = default;
};

constexpr auto json_schema(json::Tag<Route>) {
  return json::record<Route>("Route", json::required("target", &Route::target),
                             json::defaulted("via", &Route::via),
                             json::defaulted("metric", &Route::metric));
}

// One joined network (GET /network, POST /network/<id>).
struct Network {
  std::string id;
  std::string name;
  std::string status;
  std::string type;
  std::string mac;
  std::int64_t mtu = 0;
  std::string portDeviceName;
  std::vector<std::string> assignedAddresses;
  std::vector<Route> routes;
  std::optional<NetworkDns> dns;
  bool allowManaged = false;
  bool allowGlobal = false;
  bool allowDefault = false;
  bool allowDNS = false;

  bool operator==(const Network&) const = default;
};

constexpr auto json_schema(json::Tag<Network>) {
  return json::record<Network>(
      "Network", json::required("id", &Network::id), json::defaulted("name", &Network::name),
      json::required("status", &Network::status), json::defaulted("type", &Network::type),
      json::defaulted("mac", &Network::mac), json::defaulted("mtu", &Network::mtu),
      json::defaulted("portDeviceName", &Network::portDeviceName),
      json::defaulted("assignedAddresses", &Network::assignedAddresses),
      json::defaulted("routes", &Network::routes), json::defaulted("dns", &Network::dns),
      json::required("allowManaged", &Network::allowManaged),
      json::required("allowGlobal", &Network::allowGlobal),
      json::required("allowDefault", &Network::allowDefault),
      json::required("allowDNS", &Network::allowDNS));
}

// A peer's role. Read from the service's text ("PLANET", "MOON", anything else is a leaf),
// written in lower case.
enum class PeerRole : std::uint8_t { planet, moon, leaf };

// "PLANET" -> planet, "MOON" -> moon, any other text -> leaf (byte for byte, case-sensitive).
constexpr PeerRole peer_role_from_text(std::string_view text) {
  if (text == "PLANET") return PeerRole::planet;
  if (text == "MOON") return PeerRole::moon;
  return PeerRole::leaf;
}

// "planet", "moon" or "leaf".
constexpr std::string_view to_string(PeerRole role) {
  switch (role) {
    case PeerRole::planet:
      return "planet";
    case PeerRole::moon:
      return "moon";
    case PeerRole::leaf:
      return "leaf";
  }
  return "leaf";
}

inline std::ostream& operator<<(std::ostream& os, PeerRole role) {
  return os << to_string(role);
}

}  // namespace zt::models

template <>
struct json::Codec<zt::models::PeerRole> {
  static constexpr bool kWritesValueText = true;
  static bool read(Reader& r, zt::models::PeerRole& out) {
    const detail::Event& e = r.next();
    if (e.kind != detail::Ev::string) return r.invalid_type(e, "a string");
    out = zt::models::peer_role_from_text(r.text(e));
    return true;
  }
  static void write(std::string& out, zt::models::PeerRole role) {
    write_string(out, zt::models::to_string(role));
  }
  static nlohmann::json value(zt::models::PeerRole role) {
    return std::string(zt::models::to_string(role));
  }
};

namespace zt::models {

// One path of a peer.
struct PeerPath {
  std::string address;
  bool active = false;
  bool expired = false;
  bool preferred = false;

  bool operator==(const PeerPath&) const = default;
};

constexpr auto json_schema(json::Tag<PeerPath>) {
  return json::record<PeerPath>("PeerPath", json::required("address", &PeerPath::address),
                                json::defaulted("active", &PeerPath::active),
                                json::defaulted("expired", &PeerPath::expired),
                                json::defaulted("preferred", &PeerPath::preferred));
}

// One peer (GET /peer).
struct Peer {
  std::string address;
  PeerRole role = PeerRole::leaf;
  std::int64_t latency = 0;
  std::string version;
  std::vector<PeerPath> paths;

  bool operator==(const Peer&) const = default;
};

constexpr auto json_schema(json::Tag<Peer>) {
  return json::record<Peer>(
      "Peer", json::required("address", &Peer::address), json::required("role", &Peer::role),
      json::defaulted("latency", &Peer::latency), json::defaulted("version", &Peer::version),
      json::defaulted("paths", &Peer::paths));
}

// One root of a moon.
struct MoonRoot {
  std::string identity;
  std::vector<std::string> stableEndpoints;

  bool operator==(const MoonRoot&) const = default;
};

constexpr auto json_schema(json::Tag<MoonRoot>) {
  return json::record<MoonRoot>("MoonRoot", json::required("identity", &MoonRoot::identity),
                                json::defaulted("stableEndpoints", &MoonRoot::stableEndpoints));
}

// One orbited moon (GET /moon, POST /moon/<id>).
struct Moon {
  std::string id;
  std::int64_t timestamp = 0;
  bool waiting = false;
  std::vector<MoonRoot> roots;

  bool operator==(const Moon&) const = default;
};

constexpr auto json_schema(json::Tag<Moon>) {
  return json::record<Moon>(
      "Moon", json::required("id", &Moon::id), json::defaulted("timestamp", &Moon::timestamp),
      json::defaulted("waiting", &Moon::waiting), json::defaulted("roots", &Moon::roots));
}

// The envelope of StatusSettings in GET /status: {"config": {"settings": {...}}}. Absent parts
// give the StatusSettings defaults; every other key of the reply is skipped.
struct Cfg {
  StatusSettings settings;

  bool operator==(const Cfg&) const = default;
};

constexpr auto json_schema(json::Tag<Cfg>) {
  return json::record<Cfg>("Cfg", json::defaulted("settings", &Cfg::settings));
}

struct Wrap {
  Cfg config;

  bool operator==(const Wrap&) const = default;
};

constexpr auto json_schema(json::Tag<Wrap>) {
  return json::record<Wrap>("Wrap", json::defaulted("config", &Wrap::config));
}

}  // namespace zt::models

// Compiled once in models.cpp.
namespace json {
extern template ReadResult<zt::models::NodeStatus> read<zt::models::NodeStatus>(std::string_view);
extern template ReadResult<zt::models::Network> read<zt::models::Network>(std::string_view);
extern template ReadResult<std::vector<zt::models::Network>> read<std::vector<zt::models::Network>>(
    std::string_view);
extern template ReadResult<std::vector<zt::models::Peer>> read<std::vector<zt::models::Peer>>(
    std::string_view);
extern template ReadResult<zt::models::Moon> read<zt::models::Moon>(std::string_view);
extern template ReadResult<std::vector<zt::models::Moon>> read<std::vector<zt::models::Moon>>(
    std::string_view);
extern template ReadResult<zt::models::Wrap> read<zt::models::Wrap>(std::string_view);

extern template std::string to_json<zt::models::NodeStatus>(const zt::models::NodeStatus&);
extern template std::string to_json<zt::models::Network>(const zt::models::Network&);
extern template std::string to_json<std::vector<zt::models::Network>>(
    const std::vector<zt::models::Network>&);
extern template std::string to_json<std::vector<zt::models::Peer>>(
    const std::vector<zt::models::Peer>&);
extern template std::string to_json<zt::models::Moon>(const zt::models::Moon&);
extern template std::string to_json<std::vector<zt::models::Moon>>(
    const std::vector<zt::models::Moon>&);

extern template nlohmann::json to_value<zt::models::NodeStatus>(const zt::models::NodeStatus&);
extern template nlohmann::json to_value<std::vector<zt::models::Network>>(
    const std::vector<zt::models::Network>&);
extern template nlohmann::json to_value<std::vector<zt::models::Peer>>(
    const std::vector<zt::models::Peer>&);

extern template std::string to_value_text<zt::models::NodeStatus>(const zt::models::NodeStatus&);
extern template std::string to_value_text<std::vector<zt::models::Network>>(
    const std::vector<zt::models::Network>&);
extern template std::string to_value_text<std::vector<zt::models::Peer>>(
    const std::vector<zt::models::Peer>&);
}  // namespace json

namespace zt::models {

// Reads a record, or a list of records (std::vector<Peer>, ...), from one JSON text. The error is
// the reader's message, position included.
template <class T>
json::ReadResult<T> from_json(std::string_view text) {
  return json::read<T>(text);
}

// Compact JSON text of a record or list, keys in declaration order, absent `via`/`dns` as null.
template <class T>
std::string to_json(const T& value) {
  return json::to_json(value);
}

// The generic JSON value of a record or list; its objects order their keys by byte value.
template <class T>
nlohmann::json to_value(const T& value) {
  return json::to_value(value);
}

// The compact text of to_value(value) (keys sorted), written without building the generic value:
// what the change events carry to the page.
template <class T>
std::string to_value_text(const T& value) {
  return json::to_value_text(value);
}

}  // namespace zt::models
