/*
 * Tests the service commands as the App dispatches them. Before looking at the client slot, a
 * command first checks its settings. With an empty slot, every command gives the same
 * not-configured reply without a single platform call. With a client, network and moon ids are
 * checked and the requests sent to a local fake service are inspected, along with the replies
 * built from its captures. Connected puts a client of such a fake into the slot, while a plain
 * AppFixture leaves the slot empty. Replies are compared as an ok flag plus exact JSON text, so
 * key order and message wording are part of the contract.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "commands/dispatch.hpp"
#include "fakes/captures.hpp"
#include "fakes/fake_zt_api.hpp"
#include "support/app_fixture.hpp"
#include "zt/models/models.hpp"

namespace {

using commands::Reply;
using test_support::AppFixture;
using testing::HasSubstr;

// A valid 16-hex-digit network id, equal to the id inside the network capture used below.
constexpr const char* kNwid = "a1b2c3d4e5f60718";
// The reply every command gives while the client slot is empty.
constexpr const char* kNotConfigured =
    R"({"kind":"serviceUnreachable","message":"ZeroTier service unreachable: not configured"})";

// An App whose slot holds a client of the fake service.
struct Connected : AppFixture {
  // The platform gets a token and port before init_client builds the client from them. api is a
  // member, so it already listens when this body asks for its port.
  Connected() {
    platform->token = "tok";
    platform->port = api.port();
    EXPECT_TRUE(app->init_client());
  }
  fakes::FakeZtApi api;
};

// Every id here is malformed, yet the reply is still not configured. This shows the empty slot is
// detected before any id check. A platform call count of zero shows nothing was read from the
// platform either.
TEST(ServiceCommands, EmptySlotIsNotConfiguredEvenForMalformedIds) {
  AppFixture f;
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"list_moons", nlohmann::json::object()},
      {"get_node_settings", nlohmann::json::object()},
      {"join_network", {{"nwid", "xyz"}}},
      {"leave_network", {{"nwid", ""}}},
      {"orbit_moon", {{"seed", ""}}},
      {"deorbit_moon", {{"worldId", "not hex"}}},
      {"set_network_setting", {{"nwid", "short"}, {"setting", "allowGlobal"}, {"value", true}}},
  };
  for (const auto& [name, args] : cases) {
    EXPECT_EQ(f.call(name, args).reply, (Reply{false, kNotConfigured})) << name;
  }
  EXPECT_EQ(f.platform->calls, 0);
}

// Only the exact spelling is known, so a change of case, a trailing space or newline, or an empty
// name is refused. The nwid "bad" and the missing client show this check runs before both the slot
// check and the id check.
TEST(ServiceCommands, UnknownSettingIsRefusedBeforeTheClientIsTaken) {
  for (const char* setting : {"allowdns", "allowDNS ", "", "AllowDNS", "allowManaged\n"}) {
    AppFixture f;
    auto reply =
        f.call("set_network_setting", {{"nwid", "bad"}, {"setting", setting}, {"value", true}})
            .reply;
    // The expected message is built with nlohmann, so the newline in one setting is escaped the
    // same way the reply escapes it.
    EXPECT_EQ(
        reply,
        (Reply{false, nlohmann::json(
                          {{"kind", "invalidInput"},
                           {"message", std::string("invalid input: unknown setting: ") + setting}})
                          .dump()}))
        << setting;
  }
}

// The capture holds allowDNS true while the request sends false. The reply is therefore the
// service's network, round-tripped through the models, not an echo of the requested value.
TEST(ServiceCommands, SetNetworkSettingSendsOneKeyAndRepliesTheNetwork) {
  Connected f;
  const std::string path = std::string("/network/") + kNwid;
  f.api.set("POST", path, fakes::reply_from_capture("025_network_post_allowDNS_true.json"));

  auto reply =
      f.call("set_network_setting", {{"nwid", kNwid}, {"setting", "allowDNS"}, {"value", false}})
          .reply;
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok) << reply->json;
  const auto network = zt::models::from_json<zt::models::Network>(
      fakes::capture_body("025_network_post_allowDNS_true.json"));
  ASSERT_TRUE(network);
  EXPECT_EQ(reply->json, zt::models::to_json(*network));
  EXPECT_THAT(reply->json, testing::StartsWith(R"({"id":"a1b2c3d4e5f60718","name":"",)"));

  const auto requests = f.api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, path);
  // The body carries only the one changed key.
  EXPECT_EQ(requests[0].body, R"({"allowDNS":false})");
  EXPECT_EQ(requests[0].header("X-ZT1-Auth"), "tok");
}

TEST(ServiceCommands, OrbitAndDeorbitMoons) {
  Connected f;
  // The orbit path uses the seed as given. Deorbit with worldId 000000deadbeef00 must request
  // /moon/deadbeef00, with the leading zeros dropped. Replies show ids padded to 16 digits, such
  // as 0000005075241280.
  f.api.set("POST", "/moon/5075241280", fakes::reply_from_capture("073_B_moon_orbit.json"));
  f.api.set("DELETE", "/moon/deadbeef00", fakes::reply_from_capture("042_moon_delete.json"));
  f.api.set("GET", "/moon", fakes::reply_from_capture("078_B_moon_list_loaded.json"));

  auto orbit = f.call("orbit_moon", {{"seed", "5075241280"}}).reply;
  ASSERT_TRUE(orbit);
  EXPECT_EQ(*orbit,
            (Reply{true, R"({"id":"0000005075241280","timestamp":0,"waiting":true,"roots":[]})"}));

  // A successful delete replies JSON null.
  EXPECT_EQ(f.call("deorbit_moon", {{"worldId", "000000deadbeef00"}}).reply, (Reply{true, "null"}));

  auto listed = f.call("list_moons").reply;
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->ok);
  EXPECT_THAT(listed->json, testing::StartsWith(R"([{"id":"0000005075241280","timestamp":)"));

  const auto requests = f.api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, R"({"seed":"5075241280"})");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].path, "/moon/deadbeef00");

  // A seed with a trailing space is refused by the client without a request.
  auto spaced = f.call("orbit_moon", {{"seed", "5075241280 "}}).reply;
  EXPECT_EQ(
      spaced,
      (Reply{
          false,
          R"({"kind":"invalidInput","message":"invalid input: invalid moon id: 5075241280 "})"}));
  // The count is still 3, so the refused seed sent no request.
  EXPECT_EQ(f.api.request_count(), 3u);
}

TEST(ServiceCommands, JoinAndLeavePassTheServiceRepliesThrough) {
  Connected f;
  const std::string path = std::string("/network/") + kNwid;
  f.api.set("POST", path, fakes::reply_from_capture("025_network_post_allowDNS_true.json"));
  f.api.set("DELETE", path, fakes::Reply::json(404, R"({"error":"network not found"})"));

  auto joined = f.call("join_network", {{"nwid", kNwid}}).reply;
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->ok);
  // Joining posts an empty object as the body.
  EXPECT_EQ(f.api.requests().at(0).body, "{}");

  auto left = f.call("leave_network", {{"nwid", kNwid}}).reply;
  // A 404 from the service becomes an error of kind api, with the status and raw body in the
  // message.
  EXPECT_EQ(
      left,
      (Reply{false, nlohmann::json({{"kind", "api"},
                                    {"message", R"(API error 404: {"error":"network not found"})"}})
                        .dump()}));

  // This id has 15 hex digits, one too few, so it is refused without a request. That is why the
  // count stays at 2.
  auto bad = f.call("join_network", {{"nwid", "a1b2c3d4e5f6071"}}).reply;
  EXPECT_EQ(
      bad,
      (Reply{
          false,
          R"({"kind":"invalidInput","message":"invalid input: invalid network id: a1b2c3d4e5f6071"})"}));
  EXPECT_EQ(f.api.request_count(), 2u);
}

// A status without config gives the defaults. secondaryEnabled follows secondaryPort: 12345 gives
// true and 0 gives false. An explicit allowSecondaryPort false still gives false with port 60322,
// and that port is still reported.
TEST(ServiceCommands, GetNodeSettingsConvertsTheStatusSettings) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"address":"a","online":true,"version":"1"})",
       R"({"primaryPort":9993,"secondaryEnabled":false,"secondaryPort":0,"tertiaryPort":0,"portMappingEnabled":true,"allowTcpFallbackRelay":true,"forceTcpRelay":false})"},
      {R"({"config":{"settings":{"primaryPort":9994,"secondaryPort":12345,"tertiaryPort":7,"portMappingEnabled":false,"allowTcpFallbackRelay":false,"forceTcpRelay":true}}})",
       R"({"primaryPort":9994,"secondaryEnabled":true,"secondaryPort":12345,"tertiaryPort":7,"portMappingEnabled":false,"allowTcpFallbackRelay":false,"forceTcpRelay":true})"},
      {R"({"config":{"settings":{"secondaryPort":0}}})",
       R"({"primaryPort":9993,"secondaryEnabled":false,"secondaryPort":0,"tertiaryPort":0,"portMappingEnabled":true,"allowTcpFallbackRelay":true,"forceTcpRelay":false})"},
      {R"({"config":{"settings":{"allowSecondaryPort":false,"primaryPort":9993,"secondaryPort":60322}}})",
       R"({"primaryPort":9993,"secondaryEnabled":false,"secondaryPort":60322,"tertiaryPort":0,"portMappingEnabled":true,"allowTcpFallbackRelay":true,"forceTcpRelay":false})"},
  };
  for (const auto& [status, expected] : cases) {
    Connected f;
    f.api.set("GET", "/status", fakes::Reply::json(200, status));
    EXPECT_EQ(f.call("get_node_settings").reply, (Reply{true, expected})) << status;
  }

  Connected f;
  // A config that is present but null is a protocol error. A missing config, by contrast, falls
  // back to the defaults.
  f.api.set("GET", "/status", fakes::Reply::json(200, R"({"config":null})"));
  auto broken = f.call("get_node_settings").reply;
  ASSERT_TRUE(broken);
  EXPECT_THAT(broken->json, HasSubstr(R"("kind":"protocol")"));
}

// In every case below, the reply's installed and serviceRunning equal info's first and second
// values. client none leaves the slot empty, down points the client at a closed port, and up
// points it at the fake.
struct WizardCase {
  const char* name;
  std::pair<bool, bool> info;
  bool token;
  enum { none, down, up } client;
  const char* reply;
};

TEST(ServiceCommands, WizardStatusInTypicalHostStates) {
  const WizardCase cases[] = {
      {"nothing installed",
       {false, false},
       false,
       WizardCase::none,
       R"({"installed":false,"serviceRunning":false,"tokenFound":false,"nodeReachable":false})"},
      {"installed, no token",
       {true, true},
       false,
       WizardCase::none,
       R"({"installed":true,"serviceRunning":true,"tokenFound":false,"nodeReachable":false})"},
      {"service stopped, token present",
       {true, false},
       true,
       WizardCase::down,
       R"({"installed":true,"serviceRunning":false,"tokenFound":true,"nodeReachable":false})"},
      {"all set",
       {true, true},
       true,
       WizardCase::up,
       R"({"installed":true,"serviceRunning":true,"tokenFound":true,"nodeReachable":true})"},
  };
  for (const auto& c : cases) {
    AppFixture f;
    fakes::FakeZtApi api;
    api.serve_capture("001_status_get.json");
    std::uint16_t port = api.port();
    if (c.client == WizardCase::down) {
      fakes::FakeZtApi gone;
      // gone is destroyed at the end of this block, and from then on its port refuses connections.
      port = gone.port();  // nothing listens there once `gone` is destroyed
    }
    if (c.client != WizardCase::none) {
      f.platform->token = "tok";
      f.platform->port = port;
      ASSERT_TRUE(f.app->init_client());
    }
    f.platform->info = c.info;
    // Clears any token the fixture starts with, so the reply's tokenFound is false.
    if (!c.token) f.platform->token.reset();
    EXPECT_EQ(f.call("wizard_status").reply, (Reply{true, c.reply})) << c.name;
    // Only an up client reaches the fake, with a single status request. A down client hits the
    // closed port, and none has no client at all.
    EXPECT_EQ(api.request_count(), c.client == WizardCase::up ? 1u : 0u) << c.name;
  }
}

}  // namespace
