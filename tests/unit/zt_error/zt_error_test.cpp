/*
 * Checks each error factory against fixed expected text: the kind, its name, the display text and
 * message(), all of which must agree. It also checks that converting to an ErrorPayload carries
 * exactly the kind name and message. The payload's JSON forms are then checked in two shapes:
 * compact text and an nlohmann value. A second test pins detail() as the producer's own text for
 * some kinds and empty for others.
 */
#include "zt/error/zt_error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using zt::error::ErrorPayload;
using zt::error::Kind;
using zt::error::ZtError;

// One expected outcome per factory call; `message` serves as the expected display text, the
// expected message() result, the payload message and the trace label.
struct ErrorCase {
  ZtError error;
  Kind kind;
  std::string kind_name;
  std::string message;
};

// The em dash U+2014, spelt out as bytes so a hyphen cannot sneak in.
const std::string kDash = "\xE2\x80\x94";

// The edge values include an empty API body, a body with CR/LF and quotes, and uid 0 and
// 4294967295 (the largest unsigned 32-bit value), which must print in full.
TEST(ZtError, KindNamesAndDisplayTexts) {
  const std::vector<ErrorCase> cases = {
      {ZtError::service_unreachable("not configured"), Kind::serviceUnreachable,
       "serviceUnreachable", "ZeroTier service unreachable: not configured"},
      {ZtError::auth_failed(), Kind::authFailed, "authFailed",
       "authentication failed (401) " + kDash + " token invalid or stale"},
      {ZtError::timeout(), Kind::timeout, "timeout", "request timed out"},
      {ZtError::api(502, ""), Kind::api, "api", "API error 502: "},
      {ZtError::api(403, "{\"a\": 1}\r\nline two\n"), Kind::api, "api",
       "API error 403: {\"a\": 1}\r\nline two\n"},
      {ZtError::elevation_denied(), Kind::elevationDenied, "elevationDenied",
       "elevation denied by user"},
      {ZtError::elevation_failed("pkexec ended with status 1"), Kind::elevationFailed,
       "elevationFailed", "elevation failed: pkexec ended with status 1"},
      {ZtError::platform_io("No such file or directory (os error 2)"), Kind::platformIo,
       "platformIo", "platform I/O error: No such file or directory (os error 2)"},
      {ZtError::invalid_input("invalid network id: abc"), Kind::invalidInput, "invalidInput",
       "invalid input: invalid network id: abc"},
      {ZtError::protocol("response too large"), Kind::protocol, "protocol",
       "protocol error: response too large"},
      {ZtError::port_untrusted(4294967295u), Kind::portUntrusted, "portUntrusted",
       "ZeroTier API port held by an untrusted process (uid 4294967295) " + kDash +
           " refusing to send the access token"},
      {ZtError::port_untrusted(0), Kind::portUntrusted, "portUntrusted",
       "ZeroTier API port held by an untrusted process (uid 0) " + kDash +
           " refusing to send the access token"},
      // Details are inserted as they are: no trimming or quoting.
      {ZtError::protocol("  invalid response body: \"x\"  "), Kind::protocol, "protocol",
       "protocol error:   invalid response body: \"x\"  "},
  };
  // Every case runs the same checks, so adding a kind needs only one more table row.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(zt::error::kind_name(c.error.kind()), c.kind_name);
    EXPECT_EQ(zt::error::display(c.error), c.message);
    EXPECT_EQ(c.error.message(), c.message);
    // No message may end in a period, so callers can append text or punctuation of their own.
    EXPECT_FALSE(c.message.ends_with("."));

    // The payload is compared as a whole, so any extra or changed field shows up here.
    const ErrorPayload payload = ErrorPayload::from(c.error);
    EXPECT_EQ(payload, (ErrorPayload{c.kind_name, c.message}));
  }
}

// detail() is not the display text: invalid_input and elevation_failed return their argument
// verbatim, while api returns empty even when given a body, and timeout has none.
TEST(ZtError, DetailIsTheProducersText) {
  EXPECT_EQ(ZtError::invalid_input("unknown action: reboot").detail(), "unknown action: reboot");
  EXPECT_EQ(ZtError::elevation_failed("x").detail(), "x");
  EXPECT_EQ(ZtError::api(500, "body").detail(), "");
  EXPECT_EQ(ZtError::timeout().detail(), "");
}

TEST(ErrorPayload, JsonForm) {
  const ErrorPayload payload = ErrorPayload::from(ZtError::api(500, "line\n\"quoted\""));
  // to_json writes compact text with no spaces, kind before message, and escapes the newline and
  // quotes from the API body.
  EXPECT_EQ(zt::error::to_json(payload),
            R"({"kind":"api","message":"API error 500: line\n\"quoted\""})");

  // to_value must hold the same two keys and values as the text form.
  const nlohmann::json value = zt::error::to_value(payload);
  EXPECT_EQ(value,
            (nlohmann::json{{"kind", "api"}, {"message", "API error 500: line\n\"quoted\""}}));

  // The em dash travels as UTF-8, not as an escape.
  const ErrorPayload auth = ErrorPayload::from(ZtError::auth_failed());
  EXPECT_EQ(zt::error::to_json(auth),
            "{\"kind\":\"authFailed\",\"message\":\"authentication failed (401) " + kDash +
                " token invalid or stale\"}");
}

}  // namespace
