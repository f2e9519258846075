// The service client against fake services over real loopback sockets.
#include "zt/client/zt_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/captures.hpp"
#include "fakes/fake_zt_api.hpp"
#include "fakes/raw_http_server.hpp"
#include "support/env.hpp"
#include "support/loopback.hpp"
#include "zt/error/zt_error.hpp"
#include "zt/models/models.hpp"
#include "zt/models/status_settings.hpp"

namespace {

using fakes::FakeZtApi;
using fakes::RawHttpServer;
using fakes::RawStep;
using fakes::Reply;
using zt::client::NetworkSetting;
using zt::client::ZtClient;
using zt::error::Kind;
using zt::error::ZtError;

// Every client made by client_for sends this token. The tests check that it arrives once in
// X-ZT1-Auth and that no error message ever contains it.
constexpr const char* kToken = "tok-3p4ejdz18ks7gcdir0aa";
// The record body cap. Cases probe it at exactly kCap bytes, which must pass, and at kCap + 1,
// which must fail.
constexpr std::size_t kCap = zt::client::kBodyCap;
// The cap for list replies (peers, networks, moons). Cases probe it the same way, and records keep
// kCap.
constexpr std::size_t kListCap = zt::client::kListBodyCap;

// The deadline of a case that moves a body of a megabyte or more: whether that arrives within the
// program's 2 seconds depends on the machine's speed and load (and on ThreadSanitizer), which is
// not what such a case checks.
constexpr std::chrono::milliseconds kLargeBodyDeadline = std::chrono::minutes(10);

// The fake listens as the user running the tests; the client trusts that user like the
// service's own, so the listener check passes.
ZtClient client_for(const std::string& base_url,
                    std::chrono::milliseconds deadline = zt::client::kRequestDeadline) {
  // The current uid is narrowed to uint32 for the guard. The deadline is applied after
  // construction, so a case can shorten or lengthen it without changing anything else.
  return ZtClient::new_with_guard(base_url, kToken, static_cast<std::uint32_t>(::getuid()), true)
      .with_deadline(deadline);
}

// Turns any Result into an optional error. Cases of every result type can then share one call
// signature and compare with EXPECT_EQ against std::nullopt or a specific ZtError.
template <class T>
std::optional<ZtError> error_of(const zt::error::Result<T>& r) {
  // Success maps to nullopt. Only a failed result yields its error.
  if (r) return std::nullopt;
  return r.error();
}

// A node status text of exactly `size` bytes.
std::string status_of_size(std::size_t size) {
  // The head is 64 bytes and the tail 2, so status_of_size(100) pads with 34 'x'. Callers pass at
  // least 66, the length of head plus tail.
  const std::string head = R"({"address":"5075241280","online":true,"version":"1.14.1","pad":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// An empty list written in exactly `size` bytes: white space between the brackets.
std::string list_of_size(std::size_t size) {
  // list_of_size(2) is "[]" and list_of_size(5) is "[   ]". The size must be at least 2.
  return "[" + std::string(size - 2, ' ') + "]";
}

// ---------------------------------------------------------------------------------------------
// Every method against replies captured from a real service.

struct MethodCase {
  // Also the test name given by the instantiation's name generator, so each must be a unique
  // identifier.
  const char* name;
  // File name of the captured exchange whose reply the fake plays back.
  const char* capture;
  // Runs one client method and reports its error, if any.
  std::function<std::optional<ZtError>(const ZtClient&)> call;
  // The method and path the fake must see. The route is set only for this pair.
  const char* method;
  const char* path;
  std::optional<nlohmann::json> body;  // expected request body, none for bodiless requests
};

// gtest prints parameters in failure messages. Printing the name avoids dumping the
// std::function's bytes.
void PrintTo(const MethodCase& c, std::ostream* os) {
  *os << c.name;
}

class Methods : public testing::TestWithParam<MethodCase> {};

// One route, one call, one recorded request. Both the headers and the exact body bytes are
// checked.
TEST_P(Methods, SendOneRequestWithTheTokenAndReadTheCapturedReply) {
  const auto& c = GetParam();
  FakeZtApi api;
  const auto capture = fakes::load_capture(c.capture);
  // Only this method and path get the captured reply, so a request to the wrong path cannot pass
  // as a success.
  api.set(c.method, c.path, fakes::reply_from_capture(capture));
  const auto client = client_for(api.base_url());

  const auto err = c.call(client);
  // gtest builds the streamed message only when the check fails, so *err is read only when err
  // holds a value.
  EXPECT_FALSE(err.has_value()) << *err;

  const auto seen = api.requests();
  // Exactly one request: the client neither retries nor sends a second request on success.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, c.method);
  EXPECT_EQ(seen[0].target, c.path);
  // Counting the header catches a duplicated auth header, which a check of one value alone would
  // miss.
  EXPECT_EQ(seen[0].header_count("X-ZT1-Auth"), 1u);
  EXPECT_EQ(seen[0].header("X-ZT1-Auth"), kToken);
  if (c.body) {
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // Comparing parsed values first gives a readable diff when the content differs.
    EXPECT_EQ(nlohmann::json::parse(seen[0].body), *c.body);
    // nlohmann::json keeps object keys sorted, so this exact match also requires the client to
    // send keys in sorted order without spaces.
    EXPECT_EQ(seen[0].body, c.body->dump());  // compact
  } else {
    // Bodiless requests must carry neither bytes nor a Content-Type.
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[0].header_count("Content-Type"), 0u);
  }
}

// Adapts a lambda returning any Result to the shared call signature. f is captured by value, so
// the function outlives the case list that built it.
template <class F>
std::function<std::optional<ZtError>(const ZtClient&)> call(F f) {
  return [f](const ZtClient& c) { return error_of(f(c)); };
}

// join_network sends this empty object, so its body on the wire is exactly "{}".
const nlohmann::json kEmptyObject = nlohmann::json::object();

// Network ids go into the path unchanged. orbit_moon also sends its id as "seed". deorbit_moon
// trims " 0000005075241280 " and keeps the last ten digits, so the target is "/moon/5075241280".
INSTANTIATE_TEST_SUITE_P(
    Captured, Methods,
    testing::Values(
        MethodCase{"Status", "001_status_get.json", call([](auto& c) { return c.status(); }), "GET",
                   "/status", std::nullopt},
        MethodCase{"StatusSettings", "096_B_status_with_local_conf.json",
                   call([](auto& c) { return c.status_settings(); }), "GET", "/status",
                   std::nullopt},
        MethodCase{"Networks", "062_network_list_ok_and_not_found.json",
                   call([](auto& c) { return c.networks(); }), "GET", "/network", std::nullopt},
        MethodCase{"Peers", "079_B_peer_list_with_moon.json",
                   call([](auto& c) { return c.peers(); }), "GET", "/peer", std::nullopt},
        MethodCase{"JoinNetwork", "022_network_join_unreachable.json",
                   call([](auto& c) { return c.join_network("a1b2c3d4e5f60718"); }), "POST",
                   "/network/a1b2c3d4e5f60718", kEmptyObject},
        MethodCase{"PostNetwork", "029_network_post_all_settings.json", call([](auto& c) {
                     // The keys are given unsorted. The exact byte check expects
                     // {"allowDNS":true,"allowManaged":false}, the dump order.
                     return c.post_network("a1b2c3d4e5f60718",
                                           {{"allowManaged", false}, {"allowDNS", true}});
                   }),
                   "POST", "/network/a1b2c3d4e5f60718",
                   nlohmann::json{{"allowManaged", false}, {"allowDNS", true}}},
        MethodCase{"SetAllowDns", "025_network_post_allowDNS_true.json", call([](auto& c) {
                     // One setting becomes a one-key object named by network_setting_key.
                     return c.set_network_setting("a1b2c3d4e5f60718", NetworkSetting::allowDNS,
                                                  true);
                   }),
                   "POST", "/network/a1b2c3d4e5f60718", nlohmann::json{{"allowDNS", true}}},
        MethodCase{"SetAllowManaged", "026_network_post_allowManaged_false.json", call([](auto& c) {
                     return c.set_network_setting("a1b2c3d4e5f60718", NetworkSetting::allowManaged,
                                                  false);
                   }),
                   "POST", "/network/a1b2c3d4e5f60718", nlohmann::json{{"allowManaged", false}}},
        MethodCase{"LeaveNetwork", "030_network_delete_leave.json",
                   call([](auto& c) { return c.leave_network("a1b2c3d4e5f60718"); }), "DELETE",
                   "/network/a1b2c3d4e5f60718", std::nullopt},
        MethodCase{"ListMoons", "070_A_moon_list_self_is_moon.json",
                   call([](auto& c) { return c.list_moons(); }), "GET", "/moon", std::nullopt},
        MethodCase{"OrbitMoon", "073_B_moon_orbit.json",
                   call([](auto& c) { return c.orbit_moon("5075241280"); }), "POST",
                   "/moon/5075241280", nlohmann::json{{"seed", "5075241280"}}},
        MethodCase{"DeorbitWorldIdBetweenSpaces", "130_B_moon_delete_orbited.json",
                   call([](auto& c) { return c.deorbit_moon(" 0000005075241280 "); }), "DELETE",
                   "/moon/5075241280", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Captures 096 and 079 are served by their own method and path. Since status_settings and status
// both GET /status, capture 096 answers both.
TEST(Records, RepliesAreReadIntoTheirRecords) {
  FakeZtApi api;
  api.serve_capture("096_B_status_with_local_conf.json");
  api.serve_capture("079_B_peer_list_with_moon.json");
  const auto client = client_for(api.base_url());

  const auto settings = client.status_settings();
  ASSERT_TRUE(settings) << settings.error();
  // These expected values are the ones held in capture 096's config settings.
  EXPECT_EQ(settings->primaryPort, 9994);
  EXPECT_EQ(settings->secondaryPort, 29999);
  EXPECT_EQ(settings->tertiaryPort, 39999);
  EXPECT_FALSE(settings->portMappingEnabled);
  EXPECT_FALSE(settings->allowTcpFallbackRelay);

  const auto status = client.status();
  ASSERT_TRUE(status) << status.error();
  // The same /status reply also yields the node record, read by a different reader.
  EXPECT_EQ(status->address, "84256690a5");

  const auto peers = client.peers();
  ASSERT_TRUE(peers) << peers.error();
  EXPECT_FALSE(peers->empty());
}

struct SettingsCase {
  const char* name;
  // Raw JSON text served as the /status body, duplicate keys included as written.
  const char* body;
  std::optional<zt::models::StatusSettings> expected;  // none: a protocol error
};

// A missing config or settings gives defaults, and unknown keys such as homeDir are ignored. Null
// values or a duplicated config key are protocol errors. As an array, config may hold zero
// elements (defaults) or one, whose element is read as the settings themselves. Two or more
// elements are an error.
TEST(StatusSettings, EnvelopeDefaultsAndShape) {
  zt::models::StatusSettings defaults;
  zt::models::StatusSettings port_9994;
  port_9994.primaryPort = 9994;
  const SettingsCase cases[] = {
      {"no config", R"({"address":"a"})", defaults},
      {"config without settings", R"({"config":{"physical":{}}})", defaults},
      {"settings", R"({"config":{"settings":{"primaryPort":9994,"homeDir":"/x"}}})", port_9994},
      {"config null", R"({"config":null})", std::nullopt},
      {"settings null", R"({"config":{"settings":null}})", std::nullopt},
      {"config twice", R"({"config":{},"config":{}})", std::nullopt},
      {"config as one-element array", R"({"config":[{"primaryPort":9994}]})", port_9994},
      {"config as empty array", R"({"config":[]})", defaults},
      {"config as longer array", R"({"config":[{},{}]})", std::nullopt},
  };
  // One fake and one client serve every case. api.set replaces the /status route each round, so
  // each call sees only its own body.
  FakeZtApi api;
  const auto client = client_for(api.base_url());
  for (const auto& c : cases) {
    api.set("GET", "/status", Reply::json(200, c.body));
    const auto r = client.status_settings();
    if (c.expected) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), Kind::protocol) << c.name;
      // Every shape failure carries this prefix. The text after it comes from the reader.
      EXPECT_TRUE(r.error().detail().starts_with("invalid response body: ")) << c.name;
    }
  }
}

// "///" is stripped whole. The stored base URL equals the fake's, and the request target stays
// "/status" rather than "////status".
TEST(BaseUrl, TrailingSlashesAreRemoved) {
  FakeZtApi api;
  api.serve_capture("001_status_get.json");
  const auto client = ZtClient::new_with_guard(api.base_url() + "///", kToken, ::getuid(), true);
  EXPECT_EQ(client.base_url(), api.base_url());
  EXPECT_TRUE(client.status());
  ASSERT_EQ(api.request_count(), 1u);
  EXPECT_EQ(api.requests()[0].target, "/status");
}

// ---------------------------------------------------------------------------------------------
// Argument checks: a rejected id sends nothing.

struct IdCase {
  const char* name;
  // Any client call, reduced to its optional error.
  std::function<std::optional<ZtError>(const ZtClient&)> call;
  // The exact invalid_input detail, which echoes the rejected id byte for byte.
  const char* detail;
};

// Network ids must be exactly 16 hex characters, with no trimming. orbit_moon takes exactly ten
// digits and rejects the 16-digit form that deorbit_moon accepts after trimming. Each detail
// echoes the id as given, spaces included.
TEST(ArgumentCheck, RejectedIdsMakeNoRequest) {
  // The id is 16 bytes long, so a check that counts bytes passes it, and only the hex check can
  // reject the two-byte é.
  const std::string non_ascii = "a1b2c3d4e5f607\xC3\xA9";  // 16 bytes
  const IdCase cases[] = {
      {"15 digits", call([](auto& c) { return c.join_network("a1b2c3d4e5f6071"); }),
       "invalid network id: a1b2c3d4e5f6071"},
      {"17 digits", call([](auto& c) { return c.join_network("a1b2c3d4e5f607180"); }),
       "invalid network id: a1b2c3d4e5f607180"},
      {"surrounding space", call([](auto& c) { return c.join_network(" a1b2c3d4e5f60718"); }),
       "invalid network id:  a1b2c3d4e5f60718"},
      {"non-ASCII", call([&](auto& c) { return c.join_network(non_ascii); }),
       "invalid network id: a1b2c3d4e5f607\xC3\xA9"},
      {"not hex", call([](auto& c) { return c.join_network("a1b2c3d4e5f6071g"); }),
       "invalid network id: a1b2c3d4e5f6071g"},
      {"setting", call([](auto& c) {
         // The id is checked whatever the setting, so a bad id fails here before the key matters.
         return c.set_network_setting("xyz", NetworkSetting::allowGlobal, true);
       }),
       "invalid network id: xyz"},
      {"post", call([](auto& c) { return c.post_network("", nlohmann::json::object()); }),
       "invalid network id: "},
      {"leave", call([](auto& c) { return c.leave_network("12345"); }),
       "invalid network id: 12345"},
      {"orbit leading space", call([](auto& c) { return c.orbit_moon(" 5075241280"); }),
       "invalid moon id:  5075241280"},
      {"orbit 9 digits", call([](auto& c) { return c.orbit_moon("507524128"); }),
       "invalid moon id: 507524128"},
      {"orbit 16 digits", call([](auto& c) { return c.orbit_moon("0000005075241280"); }),
       "invalid moon id: 0000005075241280"},
      {"deorbit 9 digits", call([](auto& c) { return c.deorbit_moon(" 507524128 "); }),
       "invalid moon id:  507524128 "},
      {"deorbit 17 digits", call([](auto& c) { return c.deorbit_moon(" 00000050752412800 "); }),
       "invalid moon id:  00000050752412800 "},
  };
  // No request count is reset between cases, so zero at the end proves every rejection happens
  // before any connection.
  FakeZtApi api;
  const auto client = client_for(api.base_url());
  for (const auto& c : cases) {
    const auto err = c.call(client);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(*err, ZtError::invalid_input(c.detail)) << c.name;
  }
  EXPECT_EQ(api.request_count(), 0u);
}

// Upper-case hex is accepted and is not lower-cased on the way to the path.
TEST(ArgumentCheck, UpperCaseIdIsSentAsGiven) {
  FakeZtApi api;
  api.set("POST", "/network/A1B2C3D4E5F60718",
          fakes::reply_from_capture("022_network_join_unreachable.json"));
  const auto client = client_for(api.base_url());
  EXPECT_TRUE(client.join_network("A1B2C3D4E5F60718"));
  ASSERT_EQ(api.request_count(), 1u);
  EXPECT_EQ(api.requests()[0].target, "/network/A1B2C3D4E5F60718");
}

// A token that is not one header value never leaves the process: every method ends as for a
// refused token and the service sees no request (which would carry the injected header).
TEST(Token, UnsendableTokenMakesNoRequest) {
  FakeZtApi api;
  api.serve_capture("001_status_get.json");
  // Across 6 tokens × 3 calls, the fake must still see zero requests at the end.
  for (const std::string& token :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\nX"), std::string("tok\0en", 6),
        std::string("tok en"), std::string("tok\x7f"), std::string("tok\u00e9")}) {
    // A fresh client per token, since the token is fixed at construction.
    const auto client = ZtClient::new_with_guard(api.base_url(), token, ::getuid(), true);
    // The same error a 401 reply gives. A caller cannot tell a refused token from one that cannot
    // be sent.
    EXPECT_EQ(error_of(client.status()), ZtError::auth_failed());
    EXPECT_EQ(error_of(client.join_network("a1b2c3d4e5f60718")), ZtError::auth_failed());
    EXPECT_EQ(error_of(client.leave_network("a1b2c3d4e5f60718")), ZtError::auth_failed());
  }
  EXPECT_EQ(api.request_count(), 0u);
}

// moon_path_id trims leading and trailing white space, Unicode spaces included. It then needs 10
// to 16 hex digits and returns the last ten, case kept: "00ABCDEF0123" (12 digits) gives
// "ABCDEF0123". Space inside the digits, 9 or 17 digits, or nothing left after trimming give
// nullopt.
TEST(MoonPathId, LastTenOfTenToSixteenDigitsAfterTrimming) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"5075241280", "5075241280"},
      {"0000005075241280", "5075241280"},
      {" \t0000005075241280\n", "5075241280"},
      {"\xE3\x80\x80"
       "00ABCDEF0123\xC2\xA0",
       "ABCDEF0123"},  // ideographic and no-break space
      {"ABCdef0123", "ABCdef0123"},
      {"507524128", std::nullopt},
      {"00000050752412800", std::nullopt},
      {"00000050752412g0", std::nullopt},
      {"0000 005075241280", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // c.in is streamed on failure so the failing input shows, though some contain control bytes.
  for (const auto& c : cases) EXPECT_EQ(zt::client::moon_path_id(c.in), c.out) << c.in;
}

// Each of the four settings survives a round trip through its key.
TEST(NetworkSettingKey, NamesAndBack) {
  for (auto s : {NetworkSetting::allowManaged, NetworkSetting::allowGlobal,
                 NetworkSetting::allowDefault, NetworkSetting::allowDNS}) {
    EXPECT_EQ(zt::client::network_setting_from_key(zt::client::network_setting_key(s)), s);
  }
  EXPECT_EQ(zt::client::network_setting_key(NetworkSetting::allowDNS), "allowDNS");
  // Matching is case-sensitive: "allowdns" names no setting.
  EXPECT_EQ(zt::client::network_setting_from_key("allowdns"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Status check and body cap.

// Replies and scripts are made when their case runs: built with the program's other statics,
// the list-cap bodies (16 MiB each, copied several times over by the test registry) made every
// start of this program, one per case under ctest, take minutes under ThreadSanitizer.
struct ReplyCase {
  const char* name;
  // Called in the test body, so the large bodies exist only while their own case runs.
  std::function<Reply()> reply;
  std::function<std::optional<ZtError>(const ZtClient&)> call;
  // Compared whole against the call's result, detail text included.
  std::optional<ZtError> expected;  // none: success
  // Raised only by cases that move list-cap bodies.
  std::chrono::milliseconds deadline = zt::client::kRequestDeadline;
};

// No Content-Length is sent, so the client cannot refuse early. It must count the decoded chunk
// bytes against the cap as they arrive.
Reply chunked(int status, std::string body) {
  Reply r = Reply::json(status, std::move(body));
  r.framing = fakes::Framing::chunked;
  // 64 KiB chunks split a capped body into many pieces, so the cap is enforced across chunk
  // boundaries.
  r.chunk_size = 65536;
  return r;
}

// The Location makes the 302 followable in principle. The case expects the 302 status and its body
// back as an api error instead.
Reply with_location(Reply r) {
  r.headers.emplace_back("Location", "/elsewhere");
  return r;
}

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class Replies : public testing::TestWithParam<ReplyCase> {};

// The fallback answers any method and path with the same reply, which is built once before the
// fake starts serving.
TEST_P(Replies, StatusAndBodyGiveTheExpectedResult) {
  const auto& c = GetParam();
  const Reply reply = c.reply();
  FakeZtApi api;
  api.set_fallback([&](const fakes::RecordedRequest&) { return reply; });
  const auto client = client_for(api.base_url(), c.deadline);
  const auto err = c.call(client);
  EXPECT_EQ(err, c.expected);
  // Exactly one request: a refused or failed reply is not retried, and a redirect is not followed.
  EXPECT_EQ(api.request_count(), 1u);
}

const auto kStatus = call([](auto& c) { return c.status(); });
const auto kJoin = call([](auto& c) { return c.join_network("a1b2c3d4e5f60718"); });
const auto kLeave = call([](auto& c) { return c.leave_network("a1b2c3d4e5f60718"); });
// A bare ten-digit id is already in path form.
const auto kDeorbit = call([](auto& c) { return c.deorbit_moon("5075241280"); });
const auto kPeers = call([](auto& c) { return c.peers(); });
const auto kNetworks = call([](auto& c) { return c.networks(); });
const auto kMoons = call([](auto& c) { return c.list_moons(); });
// Expected for successful replies over their cap. Error replies over it keep their status with an
// empty body instead.
const ZtError kTooLarge = ZtError::protocol("response too large");

// Error bodies up to kCap are kept, and larger ones become "". A 401 is auth_failed whatever its
// body. Invalid UTF-8 in an error body is replaced per bad sequence: "\xFF" and the cut-off "\xC3"
// before 'z' each become U+FFFD (EF BF BD). Deletes skip a 200 body, even an oversized one, and
// accept 204.
INSTANTIATE_TEST_SUITE_P(
    Replies, Replies,
    testing::Values(
        // The cap, with a declared length and chunked.
        ReplyCase{"CapDeclared", [] { return Reply::json(200, status_of_size(kCap)); }, kStatus,
                  std::nullopt},
        ReplyCase{"CapPlusOneDeclared", [] { return Reply::json(200, status_of_size(kCap + 1)); },
                  kStatus, kTooLarge},
        ReplyCase{"CapChunked", [] { return chunked(200, status_of_size(kCap)); }, kStatus,
                  std::nullopt},
        ReplyCase{"CapPlusOneChunked", [] { return chunked(200, status_of_size(kCap + 1)); },
                  kStatus, kTooLarge},
        // The lists take the list cap, the records keep theirs.
        ReplyCase{"PeersAtListCapDeclared", [] { return Reply::json(200, list_of_size(kListCap)); },
                  kPeers, std::nullopt, kLargeBodyDeadline},
        ReplyCase{"PeersListCapPlusOneDeclared",
                  [] { return Reply::json(200, list_of_size(kListCap + 1)); }, kPeers, kTooLarge,
                  kLargeBodyDeadline},
        ReplyCase{"PeersAtListCapChunked", [] { return chunked(200, list_of_size(kListCap)); },
                  kPeers, std::nullopt, kLargeBodyDeadline},
        ReplyCase{"PeersListCapPlusOneChunked",
                  [] { return chunked(200, list_of_size(kListCap + 1)); }, kPeers, kTooLarge,
                  kLargeBodyDeadline},
        ReplyCase{"NetworksAtListCap", [] { return chunked(200, list_of_size(kListCap)); },
                  kNetworks, std::nullopt, kLargeBodyDeadline},
        ReplyCase{"MoonsListCapPlusOne", [] { return chunked(200, list_of_size(kListCap + 1)); },
                  kMoons, kTooLarge, kLargeBodyDeadline},
        ReplyCase{"JoinCapPlusOne", [] { return chunked(200, status_of_size(kCap + 1)); }, kJoin,
                  kTooLarge},
        ReplyCase{"ListErrorOverListCap",
                  [] { return chunked(500, std::string(kListCap + 1, 'x')); }, kPeers,
                  ZtError::api(500, ""), kLargeBodyDeadline},
        // Status check.
        ReplyCase{"Unauthorized", [] { return Reply::json(401, "{}"); }, kStatus,
                  ZtError::auth_failed()},
        ReplyCase{"UnauthorizedWithOversizedBody",
                  [] { return Reply::json(401, std::string(kCap + 1, 'x')); }, kStatus,
                  ZtError::auth_failed()},
        ReplyCase{"Forbidden", [] { return Reply::json(403, "{\"error\":\n\"no\"}"); }, kStatus,
                  ZtError::api(403, "{\"error\":\n\"no\"}")},
        ReplyCase{"NotFoundEmpty", [] { return Reply::empty(404); }, kJoin, ZtError::api(404, "")},
        ReplyCase{"ServerErrorOversized",
                  [] { return Reply::json(500, std::string(kCap + 1, 'x')); }, kStatus,
                  ZtError::api(500, "")},
        ReplyCase{"ServerErrorOversizedChunked",
                  [] { return chunked(500, std::string(kCap + 1, 'x')); }, kStatus,
                  ZtError::api(500, "")},
        ReplyCase{"ServerErrorAtCap", [] { return Reply::json(500, std::string(kCap, 'x')); },
                  kStatus, ZtError::api(500, std::string(kCap, 'x'))},
        ReplyCase{"InvalidUtf8InErrorBody", [] { return Reply::json(500, "a\xFF\xC3z"); }, kStatus,
                  ZtError::api(500, "a\xEF\xBF\xBD\xEF\xBF\xBDz")},
        ReplyCase{"RedirectNotFollowed", [] { return with_location(Reply::json(302, "moved")); },
                  kStatus, ZtError::api(302, "moved")},
        ReplyCase{"DeleteErrorReadsBody", [] { return Reply::json(404, "{}"); }, kLeave,
                  ZtError::api(404, "{}")},
        // Empty and unread bodies.
        ReplyCase{"DeleteEmptyBody", [] { return Reply::empty(200); }, kLeave, std::nullopt},
        ReplyCase{"DeleteOversizedBodyUnread",
                  [] { return Reply::json(200, std::string(kCap + 1, 'x')); }, kDeorbit,
                  std::nullopt},
        ReplyCase{"NoContentToDelete", [] { return Reply::empty(204); }, kDeorbit, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Methods that read a body refuse an empty 200 as a protocol error. Deletes accept one, as in the
// DeleteEmptyBody case.
TEST(EmptyBody, IsAnInvalidBodyToGetAndPost) {
  FakeZtApi api;
  api.set_fallback([](const fakes::RecordedRequest&) { return Reply::empty(200); });
  const auto client = client_for(api.base_url());
  for (const auto& err : {error_of(client.status()), error_of(client.networks()),
                          error_of(client.join_network("a1b2c3d4e5f60718")),
                          error_of(client.orbit_moon("5075241280"))}) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), Kind::protocol);
    EXPECT_TRUE(err->detail().starts_with("invalid response body: ")) << err->detail();
    // The detail must add the reader's own message after the prefix, not the prefix alone.
    EXPECT_GT(err->detail().size(), std::string_view("invalid response body: ").size());
  }
}

// A null role inside one peer fails the whole list.
TEST(BadBody, RecordReaderMessageIsPassedOn) {
  FakeZtApi api;
  api.set("GET", "/peer", Reply::json(200, R"([{"address":"a","role":null}])"));
  const auto client = client_for(api.base_url());
  const auto r = client.peers();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::protocol);
  EXPECT_TRUE(r.error().detail().starts_with("invalid response body: ")) << r.error();
  // The reader's position text is passed through unchanged.
  EXPECT_NE(r.error().detail().find("line 1 column"), std::string_view::npos) << r.error();
}

// ---------------------------------------------------------------------------------------------
// What an HTTP server library will not send, from the raw server.

struct RawCase {
  const char* name;
  // Built when the case runs. The list cases hold bodies of up to a megabyte and more.
  std::function<std::vector<RawStep>()> script;
  // Each case decides what counts as a match, because transport details vary with the system.
  std::function<bool(const ZtError&)> check;
  bool peers = false;  // GET "/peer" (the list cap) instead of GET "/status"
  std::chrono::milliseconds deadline = zt::client::kRequestDeadline;
};

void PrintTo(const RawCase& c, std::ostream* os) {
  *os << c.name;
}

class Raw : public testing::TestWithParam<RawCase> {};

// The raw server sends exactly the scripted bytes, so framing faults an HTTP library would refuse
// to produce can be played.
TEST_P(Raw, BrokenRepliesGiveTheExpectedKind) {
  const auto& c = GetParam();
  RawHttpServer raw;
  raw.set_script(c.script());
  const auto client = client_for(raw.base_url(), c.deadline);
  const auto err = c.peers ? error_of(client.peers()) : error_of(client.status());
  ASSERT_TRUE(err);
  EXPECT_TRUE(c.check(*err)) << *err;
  EXPECT_EQ(raw.request_count(), 1u);
  // No error message, however the reply broke, may carry the token.
  EXPECT_EQ(std::string(err->message()).find(kToken), std::string::npos);
}

// Status line and headers only, declaring `length` bytes. Scripts append whatever body bytes they
// choose to the same send.
std::string head(int status, std::size_t length) {
  return RawHttpServer::head(
      status, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(length)}});
}

bool is(const ZtError& e, const ZtError& want) {
  return e == want;
}
// The detail text comes from the transport and varies by failure, so only its presence is
// required.
bool unreachable(const ZtError& e) {
  return e.kind() == Kind::serviceUnreachable && !e.detail().empty();
}

INSTANTIATE_TEST_SUITE_P(
    Raw, Raw,
    testing::Values(
        // Refused before a byte of the body: the body never comes, so reading it would time out.
        RawCase{"DeclaredCapPlusOneRefusedBeforeReading",
                [] {
                  // The connection is held open, so only a refusal based on the declared length
                  // can finish before the deadline.
                  return std::vector<RawStep>{RawStep::send(head(200, kCap + 1) + "{}"),
                                              RawStep::hold()};
                },
                [](const ZtError& e) { return is(e, ZtError::protocol("response too large")); }},
        RawCase{"UnauthorizedBodyNeverRead",
                [] {
                  // 100 bytes are declared but none are sent, so auth_failed must come from the
                  // status line alone.
                  return std::vector<RawStep>{RawStep::send(head(401, 100)), RawStep::hold()};
                },
                [](const ZtError& e) { return is(e, ZtError::auth_failed()); }},
        RawCase{"ErrorWithDeclaredOversizedBody",
                [] {
                  // The body never comes, so api(500, "") before the deadline shows the oversized
                  // declared length is refused unread.
                  return std::vector<RawStep>{RawStep::send(head(500, kCap + 1)), RawStep::hold()};
                },
                [](const ZtError& e) { return is(e, ZtError::api(500, "")); }},
        // Deadline.
        RawCase{"NoHead", [] { return std::vector<RawStep>{RawStep::hold()}; },
                [](const ZtError& e) { return is(e, ZtError::timeout()); }},
        RawCase{"BodyStalls",
                [] {
                  // 11 of the 60 declared bytes, then silence: the deadline ends the read with a
                  // timeout.
                  return std::vector<RawStep>{RawStep::send(head(200, 60) + "{\"address\":"),
                                              RawStep::hold()};
                },
                [](const ZtError& e) { return is(e, ZtError::timeout()); }},
        RawCase{
            "ErrorBodyStalls",
            [] {
              // Stalls like BodyStalls but on an error status. The status survives with an empty
              // body instead of a timeout.
              return std::vector<RawStep>{RawStep::send(head(503, 60) + "busy"), RawStep::hold()};
            },
            [](const ZtError& e) { return is(e, ZtError::api(503, "")); }},
        // Transport failures.
        RawCase{"ClosedWithoutReply", [] { return std::vector<RawStep>{RawStep::close()}; },
                unreachable},
        RawCase{"ResetWithoutReply", [] { return std::vector<RawStep>{RawStep::reset()}; },
                unreachable},
        RawCase{"ResetInBody",
                [] {
                  // The 50 ms pause lets the partial body be read, so the reset lands mid-body.
                  // That is a transport failure, not a timeout.
                  return std::vector<RawStep>{RawStep::send(head(200, 60) + "{\"address\":"),
                                              RawStep::pause(std::chrono::milliseconds(50)),
                                              RawStep::reset()};
                },
                unreachable},
        RawCase{"DeclaredLongerThanBody",
                [] {
                  // 15 of 60 declared bytes, then close: a short body is treated as unreachable,
                  // not as a bad body.
                  return std::vector<RawStep>{RawStep::send(head(200, 60) + "{\"address\":\"a\"}"),
                                              RawStep::close()};
                },
                unreachable},
        RawCase{
            "ErrorDeclaredLongerThanBody",
            [] {
              // An error reply cut short keeps its status and drops the partial "oops".
              return std::vector<RawStep>{RawStep::send(head(500, 60) + "oops"), RawStep::close()};
            },
            [](const ZtError& e) { return is(e, ZtError::api(500, "")); }},
        RawCase{"GarbageHead",
                [] {
                  // Without a status line the reply is a transport failure, not a protocol error.
                  return std::vector<RawStep>{RawStep::send("hello\r\n\r\n"), RawStep::close()};
                },
                unreachable}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a Content-Length and with Connection: close, the body ends only when the socket closes.
std::string endless_head() {
  return RawHttpServer::head(200, {{"Content-Type", "application/json"}, {"Connection", "close"}});
}

// Hostile list replies stay bounded: a declared length far beyond the cap is refused before a
// byte of the body, a body that never ends stops at the cap, nesting stops at the reader's limit.

INSTANTIATE_TEST_SUITE_P(
    RawList, Raw,
    testing::Values(
        RawCase{"DeclaredHundredMegabytes",
                [] {
                  // 100'000'000 declared bytes exceed the list cap, so the reply is refused with
                  // only "[" sent.
                  return std::vector<RawStep>{RawStep::send(head(200, 100'000'000) + "["),
                                              RawStep::hold()};
                },
                [](const ZtError& e) { return is(e, ZtError::protocol("response too large")); },
                true},
        RawCase{"BodyWithoutEnd",
                [] {
                  // "[" plus kListCap spaces is one byte over the list cap, and the connection is
                  // held open. The client must stop at the cap rather than wait for a close that
                  // never comes.
                  return std::vector<RawStep>{
                      RawStep::send(endless_head() + "[" + std::string(kListCap, ' ')),
                      RawStep::hold()};
                },
                [](const ZtError& e) { return is(e, ZtError::protocol("response too large")); },
                true, kLargeBodyDeadline},
        RawCase{"DeepNesting",
                [] {
                  // A million '[' matching the declared length. The size is not the limit here:
                  // the reader's nesting limit is.
                  return std::vector<RawStep>{
                      RawStep::send(head(200, 1'000'000) + std::string(1'000'000, '[')),
                      RawStep::close()};
                },
                [](const ZtError& e) {
                  return e.kind() == Kind::protocol &&
                         e.detail().starts_with("invalid response body: nesting deeper than");
                },
                true, kLargeBodyDeadline}),
    [](const auto& info) { return std::string(info.param.name); });

// The real 1.14.1 leaf record of capture 088 with its preferred path alone (about 390 bytes),
// `count` times, each with an address, latency and path of its own.
std::string peer_list(std::size_t count) {
  // Takes the LEAF peer of capture 088; if several match, the last wins. Its preferred path is
  // then chosen the same way.
  const auto listed = nlohmann::json::parse(fakes::capture_body("088_A_peer_list_with_leaf.json"));
  nlohmann::json leaf;
  for (const auto& p : listed) {
    if (p["role"] == "LEAF") leaf = p;
  }
  nlohmann::json path;
  for (const auto& p : leaf["paths"]) {
    if (p["preferred"] == true) path = p;
  }
  nlohmann::json out = nlohmann::json::array();
  // Ten hex digits and the NUL fit in 16 bytes.
  char address[16];
  for (std::size_t i = 0; i < count; ++i) {
    nlohmann::json peer = leaf;
    // 7919 is 0x1EEF, so i = 1 gives "1000001eef". Up to i = 9999 every address stays distinct and
    // ten digits long.
    std::snprintf(address, sizeof address, "%010llx",
                  static_cast<unsigned long long>(0x1000000000ULL + i * 7919));
    peer["address"] = address;
    // Latency cycles through 0–299.
    peer["latency"] = static_cast<int>(i % 300);
    peer["paths"] = nlohmann::json::array({path});
    peer["paths"][0]["address"] = "10." + std::to_string(i / 65536 % 256) + "." +
                                  std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
                                  "/9993";
    out.push_back(std::move(peer));
  }
  // Compact dump: the byte count comes from the records alone, not from layout.
  return out.dump();
}

// 1500 and 10000 peers, each served with a declared length and then chunked. The last record's
// fields must survive, showing nothing was cut short.
TEST(LargeNode, ThousandsOfPeersAreReadWhole) {
  FakeZtApi api;
  const auto client = client_for(api.base_url(), kLargeBodyDeadline);
  for (const std::size_t count : {std::size_t{1500}, std::size_t{10000}}) {
    SCOPED_TRACE(count);
    const std::string body = peer_list(count);
    // Over the record cap, so only the list cap can admit this body.
    EXPECT_GT(body.size(), kCap);
    // The 350-byte floor per peer confirms each record kept its full size.
    EXPECT_GT(body.size(), count * 350);
    for (const bool in_chunks : {false, true}) {
      api.set("GET", "/peer", in_chunks ? chunked(200, body) : Reply::json(200, body));
      const auto peers = client.peers();
      ASSERT_TRUE(peers) << peers.error();
      ASSERT_EQ(peers->size(), count);
      const auto& last = peers->back();
      char address[16];
      std::snprintf(address, sizeof address, "%010llx",
                    static_cast<unsigned long long>(0x1000000000ULL + (count - 1) * 7919));
      EXPECT_EQ(last.address, address);
      // 1499 % 300 is 299, and 9999 % 300 is 99.
      EXPECT_EQ(last.latency, static_cast<std::int64_t>((count - 1) % 300));
      ASSERT_EQ(last.paths.size(), 1u);
      EXPECT_TRUE(last.paths[0].preferred);
      EXPECT_EQ(last.version, "1.14.1");
    }
  }
}

// The head waits 2500 ms, past the program's deadline. The body's head comes at once, but its four
// 1024-byte chunks have 800 ms waits between them, 2.4 s or more.
TEST(Deadline, AppliesWhileWaitingForTheHeadAndWhileReadingTheBody) {
  FakeZtApi api;
  Reply slow_head = Reply::json(200, status_of_size(100));
  slow_head.delay = std::chrono::milliseconds(2500);
  Reply slow_body = chunked(200, list_of_size(4096));
  slow_body.chunk_size = 1024;
  slow_body.chunk_delay = std::chrono::milliseconds(800);
  api.set("GET", "/status", slow_head);
  api.set("GET", "/network", slow_body);
  const auto client = client_for(api.base_url());

  std::optional<ZtError> a;
  std::optional<ZtError> b;
  // Both calls run at once on one client, so the test waits about one deadline rather than two.
  std::thread t([&] { a = error_of(client.status()); });
  b = error_of(client.networks());
  t.join();
  EXPECT_EQ(a, ZtError::timeout());
  EXPECT_EQ(b, ZtError::timeout());

  // A longer deadline waits for both.
  const auto patient = client_for(api.base_url(), kLargeBodyDeadline);
  // a and b are reused. Each thread writes only its own result before join.
  std::thread u([&] { a = error_of(patient.status()); });
  b = error_of(patient.networks());
  u.join();
  EXPECT_EQ(a, std::nullopt);
  EXPECT_EQ(b, std::nullopt);
}

TEST(Transport, NothingListening) {
  // Nothing accepts on this port, so the connection itself fails.
  const test_support::RefusingPort dead;
  const auto client = client_for(dead.base_url());
  const auto r = client.status();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::serviceUnreachable);
  EXPECT_FALSE(r.error().detail().empty());
  // The connect failure message must not leak the token either.
  EXPECT_EQ(r.error().message().find(kToken), std::string::npos);
}

// Every proxy variable points at the refusing port. If the client honoured any of them, the call
// would fail and the fake would record nothing.
TEST(Transport, ProxiesFromTheEnvironmentAreIgnored) {
  const test_support::RefusingPort dead;
  const char* vars[] = {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"};
  const test_support::EnvGuard env{"http_proxy", "HTTP_PROXY", "ALL_PROXY",
                                   "all_proxy",  "no_proxy",   "NO_PROXY"};
  // Every variable set or unset here is among those handed to env.
  for (const char* v : vars) ::setenv(v, dead.base_url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  FakeZtApi api;
  api.serve_capture("001_status_get.json");
  const auto client = client_for(api.base_url());
  const auto r = client.status();

  // Success together with one recorded request shows the client connected straight to the fake.
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(api.request_count(), 1u);
}

// 8 threads × 10 rounds × 2 calls gives 160 requests. Failures are collected under a mutex and
// compared at the end, so one report lists them all.
TEST(Concurrency, OneClientSharedByManyThreads) {
  FakeZtApi api;
  api.serve_capture("001_status_get.json");
  api.serve_capture("003_peer_list.json");
  // Shared as const, so only const methods are used concurrently.
  const auto client = std::make_shared<const ZtClient>(client_for(api.base_url()));
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<std::string> failures;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([client, &mutex, &failures] {
      for (int k = 0; k < kEach; ++k) {
        for (const auto& err : {error_of(client->status()), error_of(client->peers())}) {
          if (!err) continue;
          const std::lock_guard lock(mutex);
          failures.emplace_back(err->message());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  // Every call made exactly one request, none lost or doubled under contention.
  EXPECT_EQ(api.request_count(), static_cast<std::size_t>(kThreads * kEach * 2));
}

TEST(Guard, UntrustedOwnerOfTheFakeStopsTheRequest) {
  // The fake listens as the user running the tests. Unless that is root, a client that trusts
  // only root must refuse to send the token to it.
  if (::geteuid() == 0) GTEST_SKIP() << "root's own listener is always trusted";
  FakeZtApi api;
  // std::nullopt replaces the trusted uid, so the fake's owner, the current user, is not trusted.
  const auto client = ZtClient::new_with_guard(api.base_url(), kToken, std::nullopt, true);
  // The error names the listener's owner, the effective uid here.
  EXPECT_EQ(error_of(client.status()), ZtError::port_untrusted(::geteuid()));
  EXPECT_EQ(api.request_count(), 0u);
}

}  // namespace

namespace {

// The fake itself, as other modules' tests lean on it: token check, routes changed while in use,
// computed replies, and the record of what arrived.
TEST(FakeApi, TokenCheckLiveRouteChangesAndRecording) {
  // Five calls in order: good token, wrong token, peers, a changed route, then a removed route.
  // Each is recorded even when refused.
  FakeZtApi api;
  api.require_token(kToken);
  api.serve_capture("001_status_get.json");
  int calls = 0;
  // The handler looks the header up in lower case, while the client sends "X-ZT1-Auth". The peer
  // call's success thus shows header lookup ignores case.
  api.set_handler("GET", "/peer", [&calls](const fakes::RecordedRequest& rq) {
    ++calls;
    return Reply::json(200, rq.header("x-zt1-auth") == kToken ? "[]" : "nope");
  });
  const auto client = client_for(api.base_url());
  const auto wrong = ZtClient::new_with_guard(api.base_url(), "wrong", ::getuid(), true);

  EXPECT_TRUE(client.status());
  // The wrong token is refused with a 401, which the client reports as auth_failed.
  EXPECT_EQ(error_of(wrong.status()), ZtError::auth_failed());
  EXPECT_TRUE(client.peers());
  api.set("GET", "/status", Reply::json(500, "changed"));
  // set on an existing route takes effect for the next request.
  EXPECT_EQ(error_of(client.status()), ZtError::api(500, "changed"));
  api.remove("GET", "/status");
  // After remove, the path falls through to a 404 with an empty body.
  EXPECT_EQ(error_of(client.status()), ZtError::api(404, ""));

  // All five requests are already recorded, so this returns at once.
  EXPECT_TRUE(api.wait_for_requests(5, std::chrono::milliseconds(100)));
  const auto seen = api.requests();
  ASSERT_EQ(seen.size(), 5u);
  // The handler runs per request, and only one request hit /peer.
  EXPECT_EQ(calls, 1);
  // seen[1] is the wrong client's request. It is recorded with its token even though it was
  // refused.
  EXPECT_EQ(seen[1].header("X-ZT1-Auth"), "wrong");
  // Recording order follows arrival: timestamps never go backwards.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].received, seen[i - 1].received);
  api.clear_requests();
  EXPECT_EQ(api.request_count(), 0u);
  // After clearing, nothing arrives, and the wait gives up after 20 ms with false.
  EXPECT_FALSE(api.wait_for_requests(1, std::chrono::milliseconds(20)));
}

}  // namespace
