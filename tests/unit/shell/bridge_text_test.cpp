// Texts the shell hands to the page: event deliveries and reply envelopes.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "glib/owned.hpp"
#include "lib/shell_sink.hpp"
#include "shell/core.hpp"
#include "shell/shell.hpp"

namespace {

// Records every envelope the reply sends, in call order, so the test sees the exact text that
// ok_text, err_text, refuse and ok hand to send_text.
class CapturingReply final : public shell::PageReply {
 public:
  void send_text(std::string envelope_text) override { sent.push_back(std::move(envelope_text)); }
  std::vector<std::string> sent;
};

// The four calls yield four envelopes. The record text inside "ok" and "err" is inserted as given
// rather than rebuilt from parsed JSON. "refused" carries its message as a JSON string.
// ok(nullptr) becomes a JSON null.
TEST(Bridge, ReplyEnvelopesKeepRecordTextAndQuoteRefusals) {
  CapturingReply r;
  r.ok_text(R"({"z":1,"a":2})");
  r.err_text(R"({"kind":"invalidInput","message":"invalid input: x"})");
  r.refuse("command x: missing argument \"nwid\"");
  r.ok(nullptr);
  ASSERT_EQ(r.sent.size(), 4u);
  EXPECT_EQ(r.sent[0], R"({"ok":{"z":1,"a":2}})");  // declaration order kept
  EXPECT_EQ(r.sent[1], R"({"err":{"kind":"invalidInput","message":"invalid input: x"}})");
  // The message's own quotes come back as \" inside a JSON string, so the refusal text cannot end
  // the envelope's string early.
  EXPECT_EQ(r.sent[2], R"({"refused":"command x: missing argument \"nwid\""})");
  EXPECT_EQ(r.sent[3], R"({"ok":null})");
}

// The body never contains event data. Name and payload reach it only as call arguments. The
// `window.__quellmar_event &&` guard means nothing is called before the page defines its handler.
TEST(Bridge, EventsTravelAsArgumentsOfOneUnchangingFunction) {
  EXPECT_EQ(shell::event_function_body("__quellmar_event"),
            "window.__quellmar_event && window.__quellmar_event(name, JSON.parse(payload));");
  // the payload is JSON text the page parses; it must be valid UTF-8 to be a call argument, so
  // invalid UTF-8 in a payload is replaced rather than breaking the delivery
  const std::string text =
      shell::page_json_text(nlohmann::json{{"a", "</script>\u2028"}, {"b", "x\xff"}});
  // The explicit length makes g_utf8_validate check every byte of the text, not just up to a NUL.
  EXPECT_TRUE(g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr));
  // "</script>" and U+2028 come back unchanged. The lone 0xff byte after "x" becomes EF BF BD, the
  // UTF-8 form of U+FFFD.
  EXPECT_EQ(nlohmann::json::parse(text),
            (nlohmann::json{{"a", "</script>\u2028"}, {"b", "x\xef\xbf\xbd"}}));
}

// Accepted names include ASCII letters, hyphens, ':', '/' and '_'. Rejected are the empty name, a
// space, quote and parenthesis characters that could close a script string, and a non-ASCII
// letter.
TEST(Bridge, EventNames) {
  for (const char* ok : {"status-changed", "networks-changed", "peers-changed",
                         "service-state-changed", "a:b/c_d"}) {
    EXPECT_TRUE(shell::valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "a b", "x\");alert(1);(\"", "ä"})
    EXPECT_FALSE(shell::valid_event_name(bad)) << bad;
}

// Only status, network and service-state changes refresh the tray. Peer changes and unknown names
// do not.
TEST(ShellSink, TrayRefreshFollowsOnlyTheEventsItShows) {
  const std::pair<const char*, bool> cases[] = {{"status-changed", true},
                                                {"networks-changed", true},
                                                {"service-state-changed", true},
                                                {"peers-changed", false},
                                                {"other-changed", false}};
  for (const auto& [name, refresh] : cases)
    EXPECT_EQ(quellmar::refreshes_tray(name), refresh) << name;
}

// A call as WebKit hands it over: its text as a string value in a script context.
glib::Object<JSCValue> text_in(JSCContext* context, const std::string& text) {
  // Passing c_str() means the string ends at its first NUL byte. None of the texts built here
  // contain one.
  return glib::Object<JSCValue>(jsc_value_new_string(context, text.c_str()));
}

// `{"cmd":"x","args":{"p":"..."}}` of exactly `size` bytes, the padding made of `pad`.
std::string call_of_size(std::size_t size, const std::string& pad = "y") {
  // The head is 24 bytes and the tail 3, so 27 bytes of every call are overhead.
  const std::string head = R"({"cmd":"x","args":{"p":")";
  const std::string tail = R"("}})";
  std::string padding;
  while (padding.size() + pad.size() <= size - head.size() - tail.size()) padding += pad;
  padding.append(size - head.size() - tail.size() - padding.size(), 'y');
  return head + padding + tail;
}

// A call of exactly kCallCap bytes is read, and a call one byte longer is refused.
TEST(Bridge, CallsUpToTheCapAreReadLargerOnesRefused) {
  const glib::Object<JSCContext> context(jsc_context_new());
  JSCContext* cx = context.get();
  const std::string too_large = "call refused: larger than 1048576 bytes";
  const auto at_cap = shell::read_call(text_in(cx, call_of_size(shell::kCallCap)).get());
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
  EXPECT_EQ(at_cap->cmd, "x");
  // The 27 bytes of head and tail leave the "p" string all the remaining bytes of the cap.
  EXPECT_EQ(at_cap->args["p"].get<std::string>().size(), shell::kCallCap - 27);
  EXPECT_EQ(shell::read_call(text_in(cx, call_of_size(shell::kCallCap + 1)).get()).error(),
            too_large);
  // The cap counts UTF-8 bytes: fewer characters than the cap can still be more bytes.
  const auto wide = call_of_size(shell::kCallCap + 2, "\u00e9");
  // With two-byte "é" padding the call is kCallCap + 2 bytes but has fewer characters than that,
  // and it is still refused.
  EXPECT_EQ(shell::read_call(text_in(cx, wide).get()).error(), too_large);
  const auto wide_at_cap = call_of_size(shell::kCallCap, "\u00e9");
  EXPECT_TRUE(shell::read_call(text_in(cx, wide_at_cap).get()).has_value());

  // Anything but the call's text, its value as a plain object included, is refused.
  const std::string malformed = "malformed call: expected {cmd, args}";
  // These values are an object of the right shape, a byte array holding the bytes of "{}", a
  // number and null. None is a string, so each is refused as malformed.
  const glib::Object<JSCValue> object(
      jsc_context_evaluate(cx, "({cmd: 'shell:version', args: {}})", -1));
  const glib::Object<JSCValue> bytes(jsc_context_evaluate(cx, "new Uint8Array([123, 125])", -1));
  const glib::Object<JSCValue> number(jsc_value_new_number(cx, 1));
  const glib::Object<JSCValue> null(jsc_value_new_null(cx));
  for (JSCValue* value : {object.get(), bytes.get(), number.get(), null.get()}) {
    EXPECT_EQ(shell::read_call(value).error(), malformed);
  }
  // The texts are empty text, a valid object followed by trailing text, and a JSON array. Each is
  // refused with the same malformed message.
  for (const std::string& text :
       {std::string(), std::string("{\"cmd\":\"x\"} tail"), std::string("[1]")}) {
    EXPECT_EQ(shell::read_call(text_in(cx, text).get()).error(), malformed);
  }
}

// The "args" field may be missing or null, and both read as an empty object. Non-object args are
// refused with a message naming the command. A missing or non-string "cmd", or text that does not
// parse, gives the generic malformed refusal.
TEST(Bridge, CallTextShapes) {
  struct Case {
    const char* text;
    const char* refusal;  // null: read
    shell::Json args;
  };
  const Case cases[] = {
      {R"({"cmd":"a","args":{"k":1}})", nullptr, {{"k", 1}}},
      {R"({"cmd":"a"})", nullptr, shell::Json::object()},
      {R"( {"cmd":"a","args":null} )", nullptr, shell::Json::object()},
      {R"({"cmd":"a","args":[1]})", "command a: arguments must be an object", {}},
      {R"({"cmd":1})", "malformed call: expected {cmd, args}", {}},
      {R"({"args":{}})", "malformed call: expected {cmd, args}", {}},
      {R"({"cmd":"a","cmd":"b")", "malformed call: expected {cmd, args}", {}},
  };
  for (const auto& c : cases) {
    const auto call = shell::parse_call(c.text);
    // When a refusal is given, the call must fail with exactly that text.
    if (c.refusal) {
      ASSERT_FALSE(call.has_value()) << c.text;
      EXPECT_EQ(call.error(), c.refusal) << c.text;
    } else {
      // If an expected read fails, the refusal text is printed next to the call text.
      ASSERT_TRUE(call.has_value()) << c.text << ": " << call.error();
      EXPECT_EQ(call->cmd, "a");
      EXPECT_EQ(call->args, c.args) << c.text;
    }
  }
}

}  // namespace
