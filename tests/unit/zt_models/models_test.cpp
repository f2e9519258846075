/*
 * Tests the ZeroTier model records against captured service replies and against hand-written JSON.
 * Each capture is routed by request path to its record type and read. It is then written back and
 * read again, and the writers to_json, to_value and to_value_text must agree with each other.
 * Further tests pin the reader's rules: case-sensitive keys, defaults for absent optional fields,
 * positional array forms, refused types, lengths and duplicates, and exact error messages with
 * line and column. Role text is read in upper case and written in lower case. The status settings
 * envelope is also covered. to_value_text must produce the same bytes as nlohmann's dump of
 * to_value.
 */
#include "zt/models/models.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <concepts>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "zt/models/status_settings.hpp"

namespace zt::models {

// Test diagnostics print records as their JSON text.
template <class T>
requires json::Record<T>
void PrintTo(const T& value, std::ostream* os) {
  *os << json::to_json(value);
}

}  // namespace zt::models

namespace {

using namespace zt::models;

// One recorded request/response pair; `body` is empty when the response body was not a JSON
// string.
struct Capture {
  std::string file;
  std::string method;
  std::string path;
  int status = 0;
  std::string body;
};

// Reads every .json file in QM_FIXTURES_DIR except index.json. Files lacking a top-level request
// or response are skipped. A file that is not valid JSON makes nlohmann throw, which fails the
// calling test. directory_iterator gives no fixed order, so lookups by file-name prefix rely on
// prefixes being unique.
std::vector<Capture> load_captures() {
  std::vector<Capture> out;
  const std::filesystem::path dir = QM_FIXTURES_DIR;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json" || name == "index.json") continue;
    std::ifstream in(entry.path());
    std::stringstream ss;
    // The whole file is read into one string before parsing.
    ss << in.rdbuf();
    const nlohmann::json doc = nlohmann::json::parse(ss.str());
    if (!doc.contains("request") || !doc.contains("response")) continue;  // multi-request capture
    const auto& body = doc["response"]["body"];
    out.push_back(Capture{name, doc["request"]["method"], doc["request"]["path"],
                          doc["response"]["status"],
                          body.is_string() ? body.get<std::string>() : ""});
  }
  return out;
}

// Drops any query string: "/peer?all=1" gives "/peer". With no '?', find returns npos and substr
// keeps the whole path.
std::string path_only(const std::string& path) {
  return path.substr(0, path.find('?'));
}

// Peer lists skip the round-trip equality check. A role is written lower case ("planet") but read
// only from upper case, so the written text reads back as leaf.
template <class T>
constexpr bool holds_peers = std::same_as<T, Peer> || std::same_as<T, std::vector<Peer>>;

// The text nlohmann writes for the generic value, as the page receives it.
std::string dumped_value(const nlohmann::json& value) {
  // The arguments are indent -1 for compact output and ensure_ascii false, so non-ASCII stays raw
  // UTF-8. The replace handler substitutes invalid UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the body as T; checks that to_json reads back to the same value (except for peers, whose
// role is written in the other form), that to_value holds the same keys and values as to_json and
// that to_value_text is that value's text.
template <class T>
void check_reads(const Capture& c) {
  SCOPED_TRACE(c.file);
  // A failed read stops this helper only; ASSERT in a helper returns from it, and the calling test
  // goes on to the next capture.
  const json::ReadResult<T> r = from_json<T>(c.body);
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::string text = to_json(*r);
  const auto back = from_json<T>(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  if constexpr (!holds_peers<T>) {
    EXPECT_EQ(*back, *r);
  }
  // to_value is compared with the parsed to_json text, so key order does not matter here but every
  // key and value must match.
  EXPECT_EQ(to_value(*r), nlohmann::json::parse(text));
  // to_value_text must match the dump byte for byte, including sorted keys.
  EXPECT_EQ(to_value_text(*r), dumped_value(to_value(*r)));
}

TEST(ModelsFixtures, EveryCapturedRecordReplyReads) {
  int read = 0;
  for (const Capture& c : load_captures()) {
    // Only successful replies carry a record; DELETE and HEAD replies are not read.
    if (c.status < 200 || c.status > 299 || c.method == "DELETE" || c.method == "HEAD") continue;
    // "{}" stands for no record, and bodies starting with "cb(" are JSONP-wrapped, so neither is
    // fed to the readers.
    if (c.body == "{}" || c.body.starts_with("cb(")) continue;  // no record; JSONP wrapper
    const std::string p = path_only(c.path);
    // The status reply is read twice: once as the node status and once through the Wrap envelope
    // for its settings.
    if (p == "/status") {
      check_reads<NodeStatus>(c);
      check_reads<Wrap>(c);
    } else if (p == "/network") {
      check_reads<std::vector<Network>>(c);
    } else if (p.starts_with("/network/")) {
      check_reads<Network>(c);
    } else if (p == "/peer") {
      check_reads<std::vector<Peer>>(c);
    } else if (p.starts_with("/peer/")) {
      check_reads<Peer>(c);
    } else if (p == "/moon") {
      check_reads<std::vector<Moon>>(c);
    } else if (p.starts_with("/moon/")) {
      check_reads<Moon>(c);
    } else {
      continue;
    }
    ++read;
  }
  // A floor on the number of replies read, so an empty or misrouted fixtures directory fails
  // instead of passing with nothing checked.
  EXPECT_GE(read, 70);
}

// Returns the first capture whose file name starts with `prefix`, reloading the directory on each
// call. On a miss it records a failure and returns an empty Capture so the caller can continue.
Capture capture(const std::string& prefix) {
  for (Capture& c : load_captures()) {
    if (c.file.starts_with(prefix)) return c;
  }
  ADD_FAILURE() << "no capture " << prefix;
  return {};
}

TEST(ModelsFixtures, CapturedValues) {
  const auto status = from_json<NodeStatus>(capture("001_").body);
  ASSERT_TRUE(status.has_value()) << status.error();
  // to_json writes fields in declaration order (address, online, version, tcpFallbackActive,
  // publicIdentity), not sorted.
  EXPECT_EQ(
      to_json(*status),
      R"({"address":"5075241280","online":false,"version":"1.14.1","tcpFallbackActive":false,)"
      R"("publicIdentity":"5075241280:0:511205aa0b145b7b2377fb2b2dc54c011be53839ee2cee3b8fec9dcbcd1da903ad85e98b60cb1a8670ab5b7ee46d19571d1eac3e268de235d27e3c298dd3af22"})");

  const auto settings = from_json<Wrap>(capture("096_").body);
  ASSERT_TRUE(settings.has_value()) << settings.error();
  // This capture sets every one of the seven settings fields away from its default except the
  // fourth and fifth.
  EXPECT_EQ(settings->config.settings,
            (StatusSettings{9994, 29999, 39999, false, false, false, true}));
  const auto forced = from_json<Wrap>(capture("125_").body);
  ASSERT_TRUE(forced.has_value()) << forced.error();
  EXPECT_TRUE(forced->config.settings.forceTcpRelay);

  const auto networks = from_json<std::vector<Network>>(capture("100_").body);
  ASSERT_TRUE(networks.has_value()) << networks.error();
  ASSERT_EQ(networks->size(), 1u);
  const Network& n = networks->front();
  EXPECT_EQ(n.id, "5075241280a394d4");
  EXPECT_EQ(n.status, "OK");
  EXPECT_EQ(n.mtu, 2800);
  EXPECT_EQ(n.dns, (NetworkDns{"lab.quell.test", {"10.147.20.1", "fd5d:2c3b:77e1::1"}}));
  ASSERT_EQ(n.routes.size(), 3u);
  // A route without a gateway reads `via` as nullopt, and metric stays 0.
  EXPECT_EQ(n.routes[0], (Route{"10.147.20.0/24", std::nullopt, 0}));
  EXPECT_EQ(n.routes[2], (Route{"10.200.0.0/16", "10.147.20.1", 0}));

  const auto peers = from_json<std::vector<Peer>>(capture("079_").body);
  ASSERT_TRUE(peers.has_value()) << peers.error();
  ASSERT_GE(peers->size(), 2u);
  EXPECT_EQ((*peers)[0].role, PeerRole::moon);
  EXPECT_EQ((*peers)[0].paths.size(), 6u);
  EXPECT_TRUE((*peers)[0].paths[0].preferred);
  EXPECT_EQ((*peers)[1].role, PeerRole::planet);
  // A latency of -1 in the capture reads as a plain negative number.
  EXPECT_EQ((*peers)[1].latency, -1);

  const auto moons = from_json<std::vector<Moon>>(capture("070_").body);
  ASSERT_TRUE(moons.has_value()) << moons.error();
  ASSERT_EQ(moons->size(), 1u);
  EXPECT_EQ(moons->front().id, "0000005075241280");
  EXPECT_EQ(moons->front().timestamp, 1797404573605);
  ASSERT_EQ(moons->front().roots.size(), 1u);
  EXPECT_EQ(moons->front().roots[0].stableEndpoints,
            (std::vector<std::string>{"10.99.0.1/9993", "fd99::1/9993"}));
}

// The real service's own sequences: a join its controller has not admitted yet reads first as
// requesting, then as refused, with the same network otherwise; after the primary port moved the
// status reply names the new port and the random secondary and tertiary ports the service chose.
TEST(ModelsFixtures, RefusedJoinAndMovedPort) {
  const auto requesting = from_json<std::vector<Network>>(capture("137_").body);
  const auto refused = from_json<std::vector<Network>>(capture("138_").body);
  ASSERT_TRUE(requesting.has_value()) << requesting.error();
  ASSERT_TRUE(refused.has_value()) << refused.error();
  ASSERT_EQ(requesting->size(), 1u);
  ASSERT_EQ(refused->size(), 1u);
  EXPECT_EQ(requesting->front().status, "REQUESTING_CONFIGURATION");
  EXPECT_EQ(refused->front().status, "ACCESS_DENIED");
  // Copying the refused entry and giving it the requesting status, then comparing, proves that
  // status is the only field that changed between the two replies.
  Network same_but_status = refused->front();
  same_but_status.status = requesting->front().status;
  EXPECT_EQ(same_but_status, requesting->front());
  EXPECT_EQ(requesting->front().type, "PRIVATE");
  EXPECT_TRUE(requesting->front().assignedAddresses.empty());

  const Capture moved = capture("139_");
  const auto wrap = from_json<Wrap>(moved.body);
  ASSERT_TRUE(wrap.has_value()) << wrap.error();
  const StatusSettings& s = wrap->config.settings;
  EXPECT_EQ(s.primaryPort, 9995);
  EXPECT_NE(s.secondaryPort, 0);
  EXPECT_EQ(s.allowSecondaryPort, true);
  EXPECT_NE(s.tertiaryPort, 0);
  // Compares with the raw body so the secondary port must be the one the service chose, not a
  // default.
  EXPECT_EQ(nlohmann::json::parse(moved.body)["config"]["settings"]["secondaryPort"],
            s.secondaryPort);
  // The same status body also reads as NodeStatus; the settings envelope and the node fields share
  // one reply.
  const auto status = from_json<NodeStatus>(moved.body);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->address, "678e54191b");
}

// Only the exact upper-case texts map to planet and moon. Any other string, including lower case,
// mixed case, padded or empty text, reads as leaf, while the writers emit lower case.
TEST(PeerRole, ReadFromTextWrittenLowerCase) {
  struct RoleCase {
    const char* text;
    PeerRole role;
  };
  const std::vector<RoleCase> cases = {
      {"PLANET", PeerRole::planet}, {"MOON", PeerRole::moon},    {"LEAF", PeerRole::leaf},
      {"planet", PeerRole::leaf},   {"moon", PeerRole::leaf},    {"Planet", PeerRole::leaf},
      {" PLANET", PeerRole::leaf},  {"PLANET ", PeerRole::leaf}, {"", PeerRole::leaf},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto peer = from_json<Peer>(std::string(R"({"address":"a","role":")") + c.text + "\"}");
    ASSERT_TRUE(peer.has_value()) << peer.error();
    EXPECT_EQ(peer->role, c.role);
  }
  EXPECT_EQ(to_json(Peer{"a", PeerRole::planet, 1, "v", {}}),
            R"({"address":"a","role":"planet","latency":1,"version":"v","paths":[]})");
  EXPECT_EQ(to_value(Peer{"a", PeerRole::moon, 1, "v", {}})["role"], "moon");
  EXPECT_EQ(to_value(Peer{"a", PeerRole::leaf, 1, "v", {}})["role"], "leaf");

  // A role that is not a string fails the peer and with it the whole list.
  const auto null_role = from_json<std::vector<Peer>>(
      R"([{"address":"a","role":"PLANET"},{"address":"b","role":null}])");
  ASSERT_FALSE(null_role.has_value());
  // The column points at the last character of the offending token. In this text the second
  // object's `null` spans columns 56–59, so 59 is reported.
  EXPECT_EQ(null_role.error(), "invalid type: null, expected a string at line 1 column 59");
  const auto number_role = from_json<std::vector<Peer>>(R"([{"address":"b","role":1}])");
  ASSERT_FALSE(number_role.has_value());
  EXPECT_EQ(number_role.error(),
            "invalid type: integer `1`, expected a string at line 1 column 24");
  const auto no_role = from_json<Peer>(R"({"address":"b"})");
  ASSERT_FALSE(no_role.has_value());
  // A missing field is reported at the object's closing brace, column 15 of `{"address":"b"}`.
  EXPECT_EQ(no_role.error(), "missing field `role` at line 1 column 15");
}

// The required keys besides id; together with id they form the smallest network object that reads.
const std::string kNetworkCore =
    R"("status":"OK","allowManaged":true,"allowGlobal":false,"allowDefault":false,"allowDNS":true)";

// A network object with the required keys and `extra` keys in front of them.
std::string network(const std::string& extra) {
  // The extra keys come first, so an extra "id" makes the later fixed "id" a duplicate. For
  // example, network("") gives {"id":"8056c2e21c000001",<core keys>}.
  return "{" + extra + (extra.empty() ? "" : ",") + R"("id":"8056c2e21c000001",)" + kNetworkCore +
         "}";
}

TEST(Network, OptionalPartsAndDefaults) {
  const auto bare = from_json<Network>(network(""));
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(bare->dns, std::nullopt);
  // Absent optional fields default to empty strings, mtu 0, empty lists and a null dns. All 14
  // keys are still written, in declaration order.
  EXPECT_EQ(to_json(*bare),
            R"({"id":"8056c2e21c000001","name":"","status":"OK","type":"","mac":"","mtu":0,)"
            R"("portDeviceName":"","assignedAddresses":[],"routes":[],"dns":null,)"
            R"("allowManaged":true,"allowGlobal":false,"allowDefault":false,"allowDNS":true})");

  std::vector<std::string> sorted_keys;
  const nlohmann::json bare_value = to_value(*bare);
  // nlohmann keeps object keys sorted, so to_value iterates in alphabetical order regardless of
  // declaration order.
  for (const auto& [key, value] : bare_value.items()) sorted_keys.push_back(key);
  EXPECT_EQ(sorted_keys,
            (std::vector<std::string>{"allowDNS", "allowDefault", "allowGlobal", "allowManaged",
                                      "assignedAddresses", "dns", "id", "mac", "mtu", "name",
                                      "portDeviceName", "routes", "status", "type"}));

  const auto empty_dns = from_json<Network>(network(R"("dns":{})"));
  ASSERT_TRUE(empty_dns.has_value()) << empty_dns.error();
  // An empty dns object reads as a present but empty NetworkDns, which is not equal to an absent
  // one. An explicit null reads the same as absent.
  EXPECT_EQ(empty_dns->dns, NetworkDns{});
  EXPECT_NE(*empty_dns, *bare);
  const auto null_dns = from_json<Network>(network(R"("dns":null)"));
  ASSERT_TRUE(null_dns.has_value()) << null_dns.error();
  EXPECT_EQ(*null_dns, *bare);

  const auto routes = from_json<Network>(network(
      R"("routes":[{"target":"10.0.0.0/8","via":null},{"target":"fd00::/8"},{"target":"0.0.0.0/0","via":"10.0.0.1","metric":-2}])"));
  ASSERT_TRUE(routes.has_value()) << routes.error();
  EXPECT_EQ(routes->routes, (std::vector<Route>{{"10.0.0.0/8", std::nullopt, 0},
                                                {"fd00::/8", std::nullopt, 0},
                                                {"0.0.0.0/0", "10.0.0.1", -2}}));
  EXPECT_EQ(to_json(routes->routes[1]), R"({"target":"fd00::/8","via":null,"metric":0})");
  // to_value sorts keys, unlike to_json, and writes nullopt as null.
  EXPECT_EQ(to_value(routes->routes[2]).dump(),
            R"({"metric":-2,"target":"0.0.0.0/0","via":"10.0.0.1"})");

  // Key matching is case-sensitive, so "Type" is ignored and type stays empty. Unknown keys are
  // ignored even when repeated; only known fields refuse duplicates.
  const auto type_case = from_json<Network>(network(R"("Type":"PUBLIC","x":1,"x":2)"));
  ASSERT_TRUE(type_case.has_value()) << type_case.error();
  EXPECT_EQ(type_case->type, "");

  // mtu is signed, so -1 reads as is.
  const auto mtu = from_json<Network>(network(R"("mtu":-1)"));
  ASSERT_TRUE(mtu.has_value()) << mtu.error();
  EXPECT_EQ(mtu->mtu, -1);
}

TEST(Network, RefusedShapes) {
  struct Refused {
    std::string text;
    std::string error_start;
  };
  // Each text breaks one rule: integers may not be floats (even 28e2), strings are not turned into
  // numbers, null is refused for strings and sequences, nested records keep their own rules, and
  // the positional form needs the full field count.
  const std::vector<Refused> cases = {
      {network(R"("mtu":2800.5)"), "invalid type: floating point `2800.5`, expected i64"},
      {network(R"("mtu":28e2)"), "invalid type: floating point `28e2`, expected i64"},
      {network(R"("mtu":"2800")"), "invalid type: string \"2800\", expected i64"},
      {network(R"("name":null)"), "invalid type: null, expected a string"},
      {network(R"("assignedAddresses":null)"), "invalid type: null, expected a sequence"},
      {network(R"("id":"x")"), "duplicate field `id`"},
      {network(R"("dns":{"servers":[1]})"), "invalid type: integer `1`, expected a string"},
      {network(R"("dns":"lab")"), "invalid type: string \"lab\", expected struct NetworkDns"},
      {network(R"("routes":[{"via":"1.2.3.4"}])"), "missing field `target`"},
      {network(R"("routes":[{"target":"a","metric":null}])"), "invalid type: null, expected i64"},
      {R"({"id":"a",)" + kNetworkCore.substr(0, kNetworkCore.find(R"(,"allowDNS")")) + "}",
       "missing field `allowDNS`"},
      {R"({"allowManaged":true,"allowGlobal":true,"allowDefault":true,"allowDNS":true})",
       "missing field `id`"},
      {R"("network")", "invalid type: string \"network\", expected struct Network"},
      {R"(["a","b","OK"])", "invalid length 3, expected struct Network with 14 elements"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = from_json<Network>(c.text);
    ASSERT_FALSE(r.has_value());
    // Only the message start is fixed; the column depends on each text's length.
    EXPECT_TRUE(r.error().starts_with(c.error_start + " at line 1 column ")) << r.error();
  }

  // One bad element fails the whole list.
  const auto list =
      from_json<std::vector<Network>>("[" + network("") + "," + network(R"("name":1)") + "]");
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().starts_with("invalid type: integer `1`, expected a string"))
      << list.error();
}

// The reader's message, or the empty text when the read succeeds.
template <class T>
std::string read_error(const std::string& text) {
  // Turning the result into a string lets one function-pointer type serve every record type in the
  // table below.
  const auto r = from_json<T>(text);
  return r.has_value() ? std::string() : r.error();
}

TEST(Records, ArrayFormsAndLengthTexts) {
  struct ArrayCase {
    std::string (*read)(const std::string&);
    std::string text;
    std::string error;  // empty: reads
  };
  // Records also read from JSON arrays by position. Trailing optional fields may be left out:
  // three of NodeStatus's five elements read, while two miss the required `online`. The error is
  // reported at the closing bracket, e.g. column 10 for `["a",true]`.
  const std::vector<ArrayCase> cases = {
      {&read_error<NodeStatus>, R"(["a",true,"1.14.1"])", ""},
      {&read_error<NodeStatus>, R"(["a",true])",
       "invalid length 2, expected struct NodeStatus with 5 elements at line 1 column 10"},
      {&read_error<Peer>, R"(["a"])",
       "invalid length 1, expected struct Peer with 5 elements at line 1 column 5"},
      {&read_error<PeerPath>, R"([])",
       "invalid length 0, expected struct PeerPath with 4 elements at line 1 column 2"},
      {&read_error<Moon>, R"([])",
       "invalid length 0, expected struct Moon with 4 elements at line 1 column 2"},
      {&read_error<MoonRoot>, R"([])",
       "invalid length 0, expected struct MoonRoot with 2 elements at line 1 column 2"},
      {&read_error<Route>, R"([])",
       "invalid length 0, expected struct Route with 3 elements at line 1 column 2"},
      {&read_error<NetworkDns>, R"([])", ""},
      {&read_error<NetworkDns>, R"(["d",[],1])",
       "invalid length 3, expected struct NetworkDns with 2 elements at line 1 column 9"},
      {&read_error<Moon>, R"(["m",1,true,[["id",["e"]]]])", ""},
      {&read_error<Moon>, R"(5)",
       "invalid type: integer `5`, expected struct Moon at line 1 column 1"},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.read(c.text), c.error);
  }
}

TEST(NodeStatus, ExtraKeysReadAndAreNotWrittenBack) {
  // Unknown keys, nested objects among them, are skipped. tcpFallbackActive and publicIdentity
  // take their defaults, and only the five known fields are written.
  const auto s = from_json<NodeStatus>(
      R"({"clock":1,"address":"a","config":{"settings":{}},"online":true,"version":"1.14.1","planetWorldId":1})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(
      to_json(*s),
      R"({"address":"a","online":true,"version":"1.14.1","tcpFallbackActive":false,"publicIdentity":""})");
  EXPECT_EQ(
      to_value(*s).dump(),
      R"({"address":"a","online":true,"publicIdentity":"","tcpFallbackActive":false,"version":"1.14.1"})");
  const auto missing = from_json<NodeStatus>(R"({"address":"a","version":"1"})");
  ASSERT_FALSE(missing.has_value());
  // The error column 29 is the closing brace of `{"address":"a","version":"1"}`.
  EXPECT_EQ(missing.error(), "missing field `online` at line 1 column 29");
}

TEST(Records, EqualityNoticesEveryField) {
  // Positional order: id, name, status, type, mac, mtu, portDeviceName, assignedAddresses, routes,
  // dns, then the four allow flags.
  const Network a{"1", "n",          "OK", "PRIVATE", "m",   2800, "zt0", {"10.0.0.1/24"},
                  {},  std::nullopt, true, false,     false, false};
  Network b = a;
  EXPECT_EQ(a, b);
  b.dns = NetworkDns{};
  EXPECT_NE(a, b);
  b = a;
  b.routes.push_back(Route{"x", std::nullopt, 0});
  EXPECT_NE(a, b);

  const Network c{"2", "", "OK", "", "", 0, "", {}, {}, std::nullopt, false, false, false, false};
  // Vector equality is order-sensitive, so the same networks in a different order differ.
  EXPECT_NE((std::vector<Network>{a, c}), (std::vector<Network>{c, a}));

  const Peer p{"a", PeerRole::leaf, 5, "1", {{"1.2.3.4/9993", true, false, false}}};
  Peer q = p;
  q.paths[0].preferred = true;
  // Equality reaches into nested path entries.
  EXPECT_NE(p, q);
}

// Wrap reads the status reply's config.settings. Wrap and Cfg each accept an object or a
// one-element array, and missing layers fall back to the defaults. Ports are checked against the
// u16 range 0–65535, and null is refused for config and settings.
TEST(StatusSettings, EnvelopeDefaultsAndRules) {
  const StatusSettings defaults{};
  // The six values here leave the seventh field at its default; the default value equals this
  // six-value form.
  EXPECT_EQ(defaults, (StatusSettings{9993, 0, 0, true, true, false}));

  struct EnvelopeCase {
    std::string text;
    std::optional<StatusSettings> settings;  // none: fails with `error`
    std::string error;
  };
  // A positional settings array fills fields in order and defaults the rest, so [9994,1,2,false]
  // sets four fields. An empty array gives all defaults.
  const std::vector<EnvelopeCase> cases = {
      {R"({"address":"a"})", defaults, ""},
      {R"({"config":{}})", defaults, ""},
      {R"({"config":{"physical":{}}})", defaults, ""},
      {R"({"config":{"settings":{"primaryPort":9994,"forceTcpRelay":true,"homeDir":"/x"}}})",
       StatusSettings{9994, 0, 0, true, true, true}, ""},
      {R"({"config":{"settings":[9994,1,2,false]}})",
       StatusSettings{9994, 1, 2, false, true, false}, ""},
      {R"({"config":{"settings":[]}})", defaults, ""},
      {R"({"config":[]})", defaults, ""},
      {R"({"config":[{"secondaryPort":65535}]})", StatusSettings{9993, 65535, 0, true, true, false},
       ""},
      {R"([{"settings":{"tertiaryPort":1}}])", StatusSettings{9993, 0, 1, true, true, false}, ""},
      {R"({"config":null})", {}, "invalid type: null, expected struct Cfg at line 1 column 14"},
      {R"({"config":{"settings":null}})",
       {},
       "invalid type: null, expected struct StatusSettings at line 1 column 26"},
      {R"({"config":{"settings":{"primaryPort":65536}}})",
       {},
       "invalid value: integer `65536`, expected u16 at line 1 column 42"},
      {R"({"config":{"settings":{"primaryPort":-1}}})",
       {},
       "invalid value: integer `-1`, expected u16 at line 1 column 39"},
      {R"({"config":{"settings":{"primaryPort":9993.0}}})",
       {},
       "invalid type: floating point `9993.0`, expected u16 at line 1 column 43"},
      {R"({"config":{"settings":{"primaryPort":"9993"}}})",
       {},
       "invalid type: string \"9993\", expected u16 at line 1 column 43"},
      {R"({"config":{"settings":[1,2,3,true,true,false,false,7]}})",
       {},
       "invalid length 8, expected struct StatusSettings with 7 elements at line 1 column 52"},
      {R"({"config":{"settings":{"allowSecondaryPort":false,"secondaryPort":60322}}})",
       StatusSettings{9993, 60322, 0, true, true, false, false}, ""},
      {R"({"config":{"settings":{"allowSecondaryPort":null}}})", defaults, ""},
      {R"({"config":[{},{}]})",
       {},
       "invalid length 2, expected struct Cfg with 1 element at line 1 column 15"},
      {R"({"config":{},"config":{}})", {}, "duplicate field `config` at line 1 column 21"},
      {R"({"config":{"settings":{},"settings":{}}})",
       {},
       "duplicate field `settings` at line 1 column 35"},
      {R"("status")",
       {},
       "invalid type: string \"status\", expected struct Wrap at line 1 column 8"},
      {R"({"config":5})", {}, "invalid type: integer `5`, expected struct Cfg at line 1 column 11"},
  };
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = from_json<Wrap>(c.text);
    // A case with expected settings must read and match; a case without must fail with exactly the
    // given message.
    if (c.settings) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->config.settings, *c.settings);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace

namespace {

// to_value_text writes, byte for byte, what the generic value's dump writes: keys sorted, texts
// escaped alike, invalid UTF-8 replaced the way nlohmann replaces it, numbers at their limits.
TEST(ValueText, SameBytesAsTheGenericValuesDump) {
  // The texts cover JSON escapes, control characters, DEL, U+2028/U+2029, valid multibyte UTF-8
  // and several broken or out-of-range sequences, as each text names. The empty text comes first.
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "controls \b\f\n\r\t \x01\x1f \x7f",
      "</script> \u2028\u2029",
      "umlaut \xc3\xa4, CJK \xe6\x97\xa5, emoji \xf0\x9f\x9b\xb0",
      "lone lead \xc3 then text",
      "cut three-byte \xe6\x97",
      "cut in the middle \xe6\x97 of a text",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",
      "stray continuation \x80\xbf and beyond U+10FFFF \xf4\x90\x80\x80",
      "\xff",
  };
  // The 64-bit limits go into mtu, metric and latency to check how the extreme integers are
  // written.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const std::string& t : texts) {
    // The trace label escapes to ASCII so the failure output stays printable even for invalid
    // bytes.
    SCOPED_TRACE(nlohmann::json(t).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    // The same text fills every string field, so each escaping path is checked in each position.
    const NodeStatus status{t, true, t, false, t};
    EXPECT_EQ(to_value_text(status), dumped_value(to_value(status)));

    const std::vector<Network> networks = {
        Network{t,
                t,
                "OK",
                t,
                t,
                kMin,
                t,
                {t, "", t},
                {{t, std::nullopt, kMax}, {"", t, -1}},
                NetworkDns{t, {t, t}},
                true,
                false,
                true,
                false},
        Network{"", "", "", "", "", 0, "", {}, {}, std::nullopt, false, true, false, true},
        Network{"id", "", "", "", "", kMax, "", {}, {}, NetworkDns{}, false, false, false, false},
    };
    EXPECT_EQ(to_value_text(networks), dumped_value(to_value(networks)));

    const std::vector<Peer> peers = {
        Peer{t, PeerRole::planet, kMin, t, {{t, true, false, true}, {"", false, true, false}}},
        Peer{"", PeerRole::moon, kMax, "", {}},
        Peer{t, PeerRole::leaf, -1, t, {{t, false, false, false}}},
    };
    EXPECT_EQ(to_value_text(peers), dumped_value(to_value(peers)));
  }
  // Empty lists write as "[]" with nothing inside.
  EXPECT_EQ(to_value_text(std::vector<Peer>{}), "[]");
  EXPECT_EQ(to_value_text(std::vector<Network>{}), "[]");
  // Keys are sorted at every level, including inside each path object.
  EXPECT_EQ(
      to_value_text(Peer{"a", PeerRole::moon, 7, "v", {{"x", true, false, true}}}),
      R"({"address":"a","latency":7,"paths":[{"active":true,"address":"x","expired":false,"preferred":true}],"role":"moon","version":"v"})");
}

}  // namespace
