// Page <-> native bridge, as the page sees it (ui/src/core/bridge.ts is the page side), with the
// names the application configures (AppConfig::page, written <handler> and <event> here):
//
//   calls:   window.webkit.messageHandlers.<handler>.postMessage(text) -> Promise, where text
//            is the JSON text {cmd, args}, at most kCallCap bytes in UTF-8; it always resolves
//            with one envelope:
//              {ok: value} | {err: {kind, message}} | {refused: "text"}.
//            "shell:version" answers the configured version, "shell:minimize" minimises the
//            caller's window; every other name goes to the registered command handler.
//   events:  the native side evaluates
//              window.<event> && window.<event>(name, payload)
//            in the top frame of every window; listening is the page's own business.
//
// Only the top-level page of our own origin in one of our windows may call.

#include "shell/core.hpp"

namespace shell {
namespace {

using ScriptReplyRef =
    std::unique_ptr<WebKitScriptMessageReply, glib::Releaser<webkit_script_message_reply_unref>>;

// What one answer needs on the interface thread; released there once the answer is given.
struct Delivery {
  ScriptReplyRef reply;
  glib::Object<JSCContext> context;
};

// The answer is sent once; sending hands the references to the interface thread, so this object
// holds none when it goes, whichever thread drops it.
class WebKitReply final : public PageReply {
 public:
  WebKitReply(Core* core, WebKitScriptMessageReply* reply, JSCContext* context)
      : core_(core),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitReply() override {
    if (!answered_.load()) refuse("the command ended without a reply");
  }

  void send_text(std::string text) override {
    if (answered_.exchange(true)) return;
    auto delivery = std::make_shared<Delivery>(std::move(reply_), std::move(context_));
    // The page parses the text itself: a value built here would be a tree of script objects in
    // this process's own heap (thousands for a snapshot of 1,000 peers), kept until its collector
    // runs, which it seldom does here.
    on_ui(core_, [delivery, text = std::move(text)] {
      const glib::Object<JSCValue> value(
          jsc_value_new_string(delivery->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(delivery->reply.get(), value.get());
    });
  }

 private:
  Core* core_;
  ScriptReplyRef reply_;
  glib::Object<JSCContext> context_;
  std::atomic<bool> answered_{false};
};

bool handle_shell_op(const std::shared_ptr<WindowImpl>& w, const std::string& cmd,
                     PageReply& reply) {
  if (cmd == "shell:version") {
    reply.ok(w->core->config.version);
    return true;
  }
  if (cmd == "shell:minimize") {
    Window(w).minimize();
    reply.ok(nullptr);
    return true;
  }
  return false;
}

}  // namespace

std::expected<Invocation, std::string> parse_call(std::string_view text) {
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return std::unexpected("malformed call: expected {cmd, args}");
  }
  Invocation inv;
  inv.cmd = message["cmd"].get<std::string>();
  inv.args = message.contains("args") ? message["args"] : Json::object();
  if (inv.args.is_null()) inv.args = Json::object();
  if (!inv.args.is_object()) {
    return std::unexpected("command " + inv.cmd + ": arguments must be an object");
  }
  return inv;
}

// The size of the call is known before any of it is converted: WebKit hands the page's string to
// this process as a script value, and its length (in UTF-16 units, never more than its UTF-8
// bytes) is read in the script engine. A value of any other kind would have to be converted as a
// whole (jsc_value_to_json) first, which for a message of many megabytes held the interface
// thread for seconds.
std::expected<Invocation, std::string> read_call(JSCValue* value) {
  const std::string malformed = "malformed call: expected {cmd, args}";
  const std::string too_large = "call refused: larger than " + std::to_string(kCallCap) + " bytes";
  if (!jsc_value_is_string(value)) return std::unexpected(malformed);
  const glib::Object<JSCValue> length_of(
      jsc_context_evaluate(jsc_value_get_context(value), "(s) => s.length", -1));
  const glib::Object<JSCValue> length(
      jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  if (!length || !jsc_value_is_number(length.get())) return std::unexpected(malformed);
  if (jsc_value_to_double(length.get()) > static_cast<double>(kCallCap)) {
    return std::unexpected(too_large);
  }
  const glib::Chars text(jsc_value_to_string(value));
  if (!text) return std::unexpected(malformed);
  const std::string_view bytes(text.get());
  if (bytes.size() > kCallCap) return std::unexpected(too_large);
  return parse_call(bytes);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* raw_reply, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  Core* core = impl->core;
  auto reply = std::make_shared<WebKitReply>(core, raw_reply, jsc_value_get_context(value));
  auto w = window_of_view(core, impl->view);
  if (!w || !same_origin(core, webkit_web_view_get_uri(w->view))) {
    reply->refuse("calls are accepted only from the embedded page");
    return TRUE;
  }
  auto call = read_call(value);
  if (!call) {
    reply->refuse(call.error());
    return TRUE;
  }
  Invocation inv = std::move(*call);
  if (handle_shell_op(w, inv.cmd, *reply)) return TRUE;
  inv.reply = reply;
  inv.window_label = w->label;
  const bool handled = core->invoke && core->invoke(AppHandle(core), inv);
  if (!handled) reply->refuse("command " + inv.cmd + " not found");
  return TRUE;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_function_body(std::string_view function) {
  const std::string fn = "window." + std::string(function);
  return fn + " && " + fn + "(name, JSON.parse(payload));";
}

// A string variant over the payload's own bytes: neither copied nor checked again (the text is
// valid UTF-8 by contract), released with the variant.
static GVariant* payload_variant(std::string&& text) {
  auto* owned = new std::string(std::move(text));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
      [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

// Events go to the page as the arguments of one function whose text never changes. JavaScriptCore
// keeps the compiled code of every top-level script text it evaluates; a script with the payload
// written into it was a new entry on every poll that changed anything, and with 1,000 changing
// peers the web process grew by some 250 MiB before that cache reached its limit.
bool AppHandle::emit_text(std::string_view name, std::string payload_text) const {
  if (!valid_event_name(name)) return false;
  Core* core = core_;
  // The task runs once: its text moves into the variant.
  on_ui(core, [core, name = std::string(name), text = std::move(payload_text)]() mutable {
    const std::string& body = core->event_body;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", payload_variant(std::move(text)));
    // WebKit reads the arguments without taking them over: this reference is ours to drop.
    const glib::Variant arguments(g_variant_ref_sink(g_variant_builder_end(&builder)));
    for (const auto& w : core->windows) {
      if (!w->window || !w->view || w->page_stopped) continue;
      webkit_web_view_call_async_javascript_function(
          w->view, body.c_str(), static_cast<gssize>(body.size()), arguments.get(), nullptr,
          nullptr, nullptr, nullptr, nullptr);
    }
  });
  return true;
}

}  // namespace shell
