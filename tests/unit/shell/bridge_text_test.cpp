// Texts the shell hands to the page: event deliveries and reply envelopes.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/shell_sink.hpp"
#include "shell/shell.hpp"

namespace {

class CapturingReply final : public shell::PageReply {
 public:
  void send_text(std::string envelope_text) override { sent.push_back(std::move(envelope_text)); }
  std::vector<std::string> sent;
};

TEST(Bridge, ReplyEnvelopesKeepRecordTextAndQuoteRefusals) {
  CapturingReply r;
  r.ok_text(R"({"z":1,"a":2})");
  r.err_text(R"({"kind":"invalidInput","message":"invalid input: x"})");
  r.refuse("command x: missing argument \"nwid\"");
  r.ok(nullptr);
  ASSERT_EQ(r.sent.size(), 4u);
  EXPECT_EQ(r.sent[0], R"({"ok":{"z":1,"a":2}})");  // declaration order kept
  EXPECT_EQ(r.sent[1], R"({"err":{"kind":"invalidInput","message":"invalid input: x"}})");
  EXPECT_EQ(r.sent[2], R"({"refused":"command x: missing argument \"nwid\""})");
  EXPECT_EQ(r.sent[3], R"({"ok":null})");
}

TEST(Bridge, EventsTravelAsArgumentsOfOneUnchangingFunction) {
  EXPECT_EQ(shell::event_function_body("__quellmar_event"),
            "window.__quellmar_event && window.__quellmar_event(name, JSON.parse(payload));");
  // the payload is JSON text the page parses; it must be valid UTF-8 to be a call argument, so
  // invalid UTF-8 in a payload is replaced rather than breaking the delivery
  const std::string text =
      shell::page_json_text(nlohmann::json{{"a", "</script>\u2028"}, {"b", "x\xff"}});
  EXPECT_TRUE(g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr));
  EXPECT_EQ(nlohmann::json::parse(text),
            (nlohmann::json{{"a", "</script>\u2028"}, {"b", "x\xef\xbf\xbd"}}));
}

TEST(Bridge, EventNames) {
  for (const char* ok : {"status-changed", "networks-changed", "peers-changed",
                         "service-state-changed", "a:b/c_d"}) {
    EXPECT_TRUE(shell::valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "a b", "x\");alert(1);(\"", "ä"})
    EXPECT_FALSE(shell::valid_event_name(bad)) << bad;
}

TEST(ShellSink, TrayRefreshFollowsOnlyTheEventsItShows) {
  const std::pair<const char*, bool> cases[] = {{"status-changed", true},
                                                {"networks-changed", true},
                                                {"service-state-changed", true},
                                                {"peers-changed", false},
                                                {"other-changed", false}};
  for (const auto& [name, refresh] : cases)
    EXPECT_EQ(quellmar::refreshes_tray(name), refresh) << name;
}

}  // namespace
