// Page <-> native bridge, as the page sees it (ui/src/core/bridge.ts is the page side):
//
//   calls:  window.webkit.messageHandlers.quellmar.postMessage({cmd, args}) -> Promise, which
//   always
//           resolves with one envelope: {ok: value} | {err: {kind, message}} | {refused: "text"}.
//           "shell:version" answers the configured version, "shell:minimize" minimises the caller's
//           window; every other name goes to the registered command handler.
//   events: the native side evaluates  window.__quellmar_event && window.__quellmar_event(name,
//   payload)
//           in the top frame of every window; listening is the page's own business.
//
// Only the top-level page of our own origin in one of our windows may call. The full protocol is
// written down in the brief's bridge-protocol page.

#include "shell/shell.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>
#include <unistd.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "shell/appindicator.hpp"
#include "shell/gl_probe.hpp"
#include "shell/restart_budget.hpp"

namespace shell {

// A window's page may come back this often after its web process ended; then it stays down.
constexpr int kPageRestarts = 3;
// With three restarts per minute, terminations at 0 s, 20 s and 40 s are each granted a reload,
// one at 50 s is refused, and one at 61 s is granted again because the 0 s entry is then a full
// span old and leaves the budget.
constexpr auto kPageRestartSpan = std::chrono::minutes(1);

// One per window, held by core->windows; GTK and WebKit handlers get only the raw pointer and turn
// it back into a shared_ptr through window_of_view, which yields null once the window is
// destroyed.
struct WindowImpl {
  Core* core = nullptr;
  std::string label;
  std::string start_uri;
  // Cleared by on_destroy; find_window, window_of_view, the Window methods and emit all test it
  // before touching GTK.
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  // Each window counts its own page restarts; one window's crashes never use up another's budget.
  RestartBudget restarts{kPageRestarts, kPageRestartSpan};
  // Set once the page is given up: the view is out of the window and gets no more scripts.
  bool page_stopped = false;
};

// One per tray icon, held by core->trays; menu item handlers receive the raw pointer.
struct TrayImpl {
  Core* core = nullptr;
  std::string id;
  void* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // write_tray_image returns true at once for a name listed here, without touching the file again.
  std::vector<std::string> written;  // image names written in this run
  // Called with the "qm-id" string that set_menu attached to the activated item.
  std::function<void(AppHandle, const std::string&)> on_menu;
  std::function<void(AppHandle, const TrayIconEvent&)> on_event;
};

// Created once by Builder and never freed; its address is the user data of the scheme handler, the
// bus callbacks and every AppHandle.
struct Core {
  AppConfig config;
  // Built in build from the configured policy plus the embedded script's hash, and sent with every
  // response of the scheme handler.
  std::string csp;
  // Keyed by the type of each state; manage_any uses emplace, so a second state of the same type
  // is dropped and the first stays.
  std::map<std::type_index, std::any> states;
  Builder::SecondInstanceFn second_instance;
  Builder::InvokeFn invoke;
  Builder::SetupFn setup;
  Builder::WindowEventFn window_event;

  // The thread that called build; on_ui and the Window methods treat only this thread as the
  // interface thread.
  std::thread::id ui_thread;
  std::vector<std::shared_ptr<WindowImpl>> windows;  // interface thread only
  std::vector<std::shared_ptr<TrayImpl>> trays;      // interface thread only
  WebKitWebContext* web_context = nullptr;
  // Non-null only when single_instance_guard kept a connection; with no bus watch_color_scheme
  // does nothing.
  GDBusConnection* bus = nullptr;
  // Subscription id of the portal's SettingChanged signal.
  guint portal_signal = 0;

  // The session's only GL is a software rasteriser: views paint without the GPU.
  bool software_gl = false;

  // pool_once makes the first executor() call, from whichever thread, the only one that builds the
  // pool.
  std::once_flag pool_once;
  asio::thread_pool* pool = nullptr;  // never destroyed: tasks may run until the process ends
  // Atomic because exit may store it from a worker thread while run reads it on the interface
  // thread after gtk_main returns.
  std::atomic<int> exit_status{0};

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

namespace {

using Task = std::function<void()>;

// The Task goes on the heap and is owned by the source: the destroy notify deletes it after the
// callback has run once, or without running it if the source is destroyed first.
void post_task(Task fn) {
  auto* heap = new Task(std::move(fn));
  GSource* source = g_idle_source_new();
  // An idle source defaults to the low idle priority; at the default priority posted tasks are not
  // held back behind redraws and other idle work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Task*>(data); });
  // Attaching to the null context means the global default context, which gtk_main iterates on the
  // interface thread.
  g_source_attach(source, nullptr);
  // The context keeps its own reference while the source is attached, so ours can go now.
  g_source_unref(source);
}

// On the interface thread the task runs before on_ui returns, so a caller there sees its effect at
// once; from any other thread it only runs on a later turn of the main loop.
void on_ui(Core* core, Task fn) {
  if (core->on_ui_thread()) {
    fn();
  } else {
    post_task(std::move(fn));
  }
}

// _Exit skips atexit handlers and static destructors, so Core and the thread pool are never torn
// down; fflush(nullptr) empties every C output stream first because _Exit would not.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// ----- replies ---------------------------------------------------------------------------------

class WebKitReply final : public Reply {
 public:
  // The reply and the JS context are referenced so they outlive the signal handler; the lambda in
  // send_text releases both.
  WebKitReply(Core* core, WebKitScriptMessageReply* reply, JSCContext* context)
      : core_(core),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A reply whose last holder lets it go unanswered still settles the page's promise with a
  // refusal.
  ~WebKitReply() override {
    if (!answered_.load()) refuse("the command ended without a reply");
  }

  void send_text(std::string text) override {
    // exchange lets exactly one answer through even when threads race; any later ok, error or
    // refuse is dropped.
    if (answered_.exchange(true)) return;
    auto* reply = reply_;
    auto* context = context_;
    // WebKit and JavaScriptCore objects are touched only on the interface thread; from a worker
    // the text moves into the posted task.
    on_ui(core_, [reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_from_json(context, text.c_str());
      // jsc_value_new_from_json yields null for text that does not parse; the page then gets an
      // error message in place of a value.
      if (value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, "reply is not JSON");
      }
      // The references taken in the constructor are dropped here, once, because only the first
      // send gets past the exchange.
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  Core* core_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// ----- embedded files ---------------------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, Core* core, guint status, const char* reason,
                 std::string_view mime, std::string body) {
  // g_bytes_new copies the body, so the std::string may go when this function returns.
  const auto size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  // The response holds the stream now.
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string mime_text(mime);
  webkit_uri_scheme_response_set_content_type(response, mime_text.c_str());
  // Once a response has its own header list WebKit ignores the separate content type, so the
  // type goes into the list too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_text.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", core->csp.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request has been finished with the response; this drops the creation reference.
  g_object_unref(response);
}

// Only addresses that begin with the origin followed by a slash are looked up among the embedded
// files; any other address, or a missing address or path, gets 404.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<Core*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin_prefix = std::string(kOrigin) + "/";
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = nullptr;
  // The trailing slash in the prefix keeps an address whose host merely starts with the origin's
  // text from matching.
  if (uri && std::string_view(uri).starts_with(origin_prefix) && path) {
    file = find_file(core->config.assets.web, path);
  }
  if (file) {
    // file_bytes gives no value when the embedded data cannot be turned back into bytes; that is
    // answered with 500 rather than 404.
    if (auto bytes = file_bytes(*file)) {
      finish_with(request, core, 200, "OK", file->mime, std::move(*bytes));
      return;
    }
    finish_with(request, core, 500, "Internal Server Error", "text/plain; charset=utf-8",
                "embedded file does not decode");
    return;
  }
  finish_with(request, core, 404, "Not Found", "text/plain; charset=utf-8", "not found");
}

// Same prefix rule as the scheme handler: a null address is never same-origin.
bool same_origin(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u.starts_with(std::string(kOrigin) + "/");
}

// ----- windows ----------------------------------------------------------------------------------

std::shared_ptr<WindowImpl> find_window(Core* core, std::string_view label) {
  // Destroyed windows stay in the vector with a null window, so they are skipped; with duplicate
  // labels the first live one wins.
  for (const auto& w : core->windows) {
    if (w->label == label && w->window) return w;
  }
  return nullptr;
}

// Same as find_window, matched on the view pointer.
std::shared_ptr<WindowImpl> window_of_view(Core* core, WebKitWebView* view) {
  for (const auto& w : core->windows) {
    if (w->view == view && w->window) return w;
  }
  return nullptr;
}

// Web links and mail addresses go to the desktop's handlers; nothing else leaves the page.
bool is_external(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

void open_external(const char* uri) {
  // A null address or any other scheme is dropped without a word.
  if (!uri || !is_external(uri)) return;
  // A failure to launch is discarded: no GError is collected.
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// Every path returns TRUE, so WebKit's own default decision never applies.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Response decisions (whether to show what was fetched) are always granted; only navigations are
  // filtered.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The two types left, navigation and new-window action, are both navigation policy decisions, so
  // the cast holds.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // target="_blank" and window.open: never a second view; an http, https or mailto address goes to
  // the desktop, anything else is dropped.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links with target "_blank" open in the desktop's browser; no second view is ever made.
    webkit_policy_decision_ignore(decision);
    open_external(uri);
    return TRUE;
  }
  // Navigation inside the embedded origin stays in the view.
  if (same_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Every other navigation is refused; only a mailto address is passed on, so a plain http link
  // followed in the same frame opens nothing.
  webkit_policy_decision_ignore(decision);
  // A plain mail link navigates the page itself; it goes to the mail handler instead.
  if (uri && std::string_view(uri).starts_with("mailto:")) open_external(uri);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Editing entries stay; whatever would navigate, open another window or download goes.
  static constexpr WebKitContextMenuAction kRemoved[] = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
  };
  // Items are collected first and removed afterwards, because removing while walking the menu's
  // item list would change the list under the loop.
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    for (const auto removed : kRemoved) {
      if (action == removed) drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // TRUE for an emptied menu keeps WebKit from showing an empty popup; FALSE shows what is left.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Returns true when the command was one of the two built-ins and the reply has been given; the
// application's handler is then never asked.
bool handle_shell_op(const std::shared_ptr<WindowImpl>& w, const std::string& cmd, Reply& reply) {
  if (cmd == "shell:version") {
    reply.ok(w->core->config.version);
    return true;
  }
  if (cmd == "shell:minimize") {
    // On the interface thread, where this signal arrives, on_ui inside minimize runs the iconify
    // at once.
    Window(w).minimize();
    reply.ok(nullptr);
    return true;
  }
  return false;
}

// Returns TRUE on every path: the reply is always taken over, even when refused.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* raw_reply, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  Core* core = impl->core;
  // The reply object exists before any check so each early return can refuse; shared ownership
  // lets the command handler keep it across threads.
  auto reply = std::make_shared<WebKitReply>(core, raw_reply, jsc_value_get_context(value));
  // A message from a window already destroyed finds no live window and is refused.
  auto w = window_of_view(core, impl->view);
  // The view's current address decides: a page that navigated off the embedded origin can no
  // longer call.
  if (!w || !same_origin(webkit_web_view_get_uri(w->view))) {
    reply->refuse("calls are accepted only from the embedded page");
    return TRUE;
  }
  Json message;
  if (gchar* text = jsc_value_to_json(value, 0)) {
    // Parsing without exceptions yields a discarded value on bad text, which is not an object and
    // is refused just below.
    message = Json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply->refuse("malformed call: expected {cmd, args}");
    return TRUE;
  }
  Invocation inv;
  inv.cmd = message["cmd"].get<std::string>();
  // Missing or null args become an empty object: {cmd:"x"} and {cmd:"x",args:null} both give args
  // {}, while {cmd:"x",args:[1]} is refused.
  inv.args = message.contains("args") ? message["args"] : Json::object();
  if (inv.args.is_null()) inv.args = Json::object();
  if (!inv.args.is_object()) {
    reply->refuse("command " + inv.cmd + ": arguments must be an object");
    return TRUE;
  }
  // Built-ins are checked before the application's handler, so it cannot take over those two
  // names.
  if (handle_shell_op(w, inv.cmd, *reply)) return TRUE;
  inv.reply = reply;
  inv.window_label = w->label;
  // No handler, or a handler returning false, means the page is told the command was not found.
  const bool handled = core->invoke && core->invoke(AppHandle(core), inv);
  if (!handled) reply->refuse("command " + inv.cmd + " not found");
  return TRUE;
}

// Returning TRUE keeps the window open; that happens only when the application's window event
// handler set close_prevented. With no handler GTK goes on to destroy the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  Core* core = impl->core;
  auto w = window_of_view(core, impl->view);
  if (!w || !core->window_event) return FALSE;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  Window handle(w);
  core->window_event(AppHandle(core), handle, ev);
  return ev.close_prevented ? TRUE : FALSE;
}

// Connected to both focus-in and focus-out; event->in tells which one fired.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  Core* core = impl->core;
  auto w = window_of_view(core, impl->view);
  if (w && core->window_event) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Focused;
    ev.focused = event->in != 0;
    Window handle(w);
    core->window_event(AppHandle(core), handle, ev);
  }
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

// The WindowImpl stays in core->windows with a null window, so handlers that still hold it see the
// window as gone.
void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  Core* core = impl->core;
  impl->window = nullptr;
  bool any_left = false;
  for (const auto& w : core->windows) any_left = any_left || w->window != nullptr;
  // Here on the interface thread exit calls gtk_main_quit at once; run then ends the process with
  // status 0.
  if (!any_left) AppHandle(core).exit(0);  // the last window closed: the program ends
}

// A reason outside the switch falls through to the neutral "ended".
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

// The page is given up: a plain native message takes the view's place.
void show_page_stopped(WindowImpl& w) {
  // Set first so emit and run_script skip this view from now on.
  w.page_stopped = true;
  const std::string& product = w.core->config.product_name;
  const std::string text = "The view of " + product +
                           " stopped and could not be started again.\n\nQuit " + product +
                           " and start it again to get it back.";
  GtkWidget* view = GTK_WIDGET(w.view);
  // Removing the view drops the window's reference, which could be the last one; the extra
  // reference keeps impl->view and the view's connected handlers pointing at a live object.
  g_object_ref(view);  // kept for the window's lifetime: handlers still refer to it
  gtk_container_remove(GTK_CONTAINER(w.window), view);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  // A GtkWindow holds a single child, so the view has to come out before the label can go in.
  gtk_container_add(GTK_CONTAINER(w.window), label);
  gtk_widget_show(label);
}

// The web process ended (crash, memory limit, killed): the page starts again from its address, as
// at start, while everything native keeps running. Past the restart budget the window says so.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  // Nothing to restart once the window is gone or the page was already given up.
  if (!impl->window || impl->page_stopped) return;
  // A granted restart is counted by take itself, so no separate bookkeeping follows.
  const bool restart = impl->restarts.take(RestartBudget::Clock::now());
  std::fprintf(stderr, "the web process of window %s %s; %s\n", impl->label.c_str(),
               termination_text(reason),
               restart ? "loading the page again" : "too many restarts, the page stays down");
  if (restart) {
    // The page starts again from its start address, not from wherever it had navigated to.
    webkit_web_view_load_uri(view, impl->start_uri.c_str());
  } else {
    show_page_stopped(*impl);
  }
}

GdkPixbuf* pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  // The stream wraps the PNG bytes without copying them (no destroy notify), which holds because
  // the stream is released before this function returns.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  // Data that does not decode gives a null pixbuf, and the caller then sets no icon.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

void create_window(Core* core, const WindowConfig& wc) {
  auto impl = std::make_shared<WindowImpl>();
  impl->core = core;
  impl->label = wc.label;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  // Local storage is the one web store kept on; developer tools, script-opened windows, file-URL
  // access and swipe navigation are off.
  g_object_set(settings, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE, "enable-html5-local-storage",
               TRUE, "enable-html5-database", FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, nullptr);
  if (core->software_gl) {
    // Without a GPU, WebKit's GL compositor runs on Mesa's software rasteriser, whose threads
    // crashed the web process (WebKitGTK 2.50.6, Mesa 22.3 llvmpipe: segfaults in swrast_dri.so on
    // the ThreadedCompositor thread). Non-accelerated mode keeps the compositor off GL; see
    // build() for Skia's own painting threads.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // All views share the context built in build, and with it the scheme handler, the data manager
  // and the memory limits.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context,
                                   "user-content-manager", ucm, "settings", settings, nullptr));
  // The view holds the settings now.
  g_object_unref(settings);
  impl->view = view;

  webkit_user_content_manager_register_script_message_handler_with_reply(
      ucm, std::string(kBridgeHandler).c_str(), nullptr);
  // The detailed signal name limits on_script_message to messages sent to this one handler name.
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
  // on_destroy only clears impl->window and core->windows keeps the shared_ptr, so the raw pointer
  // given to these handlers stays valid.
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), impl.get());
  // The view holds the content manager, so this creation reference can go.
  g_object_unref(ucm);  // the view keeps it
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), impl.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   impl.get());

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl->window = win;
  gtk_window_set_title(GTK_WINDOW(win), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), wc.width, wc.height);
  // Hints are set only when a minimum was given; min_width 400 with min_height 0 still sets the
  // hint, with a height floor of 0.
  if (wc.min_width > 0 || wc.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = wc.min_width;
    geometry.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (wc.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(win), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), wc.decorations);
  gtk_window_set_deletable(GTK_WINDOW(win), wc.closable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), wc.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(win), wc.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(win), wc.always_on_bottom);
  gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
  // The window keeps its own reference to the icon, so ours goes at once.
  if (GdkPixbuf* icon = pixbuf_from_png(core->config.window_icon_png)) {
    gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), impl.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), impl.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), impl.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), impl.get());
  // Registered only after every signal is wired, so lookups by label find a complete window.
  core->windows.push_back(impl);

  std::string url = wc.url;
  // A relative address gains a leading slash: "index.html" becomes "/index.html", "/a" stays;
  // start_uri is the origin followed by it.
  if (!url.starts_with("/")) url = "/" + url;
  impl->start_uri = std::string(kOrigin) + url;
  // Loading starts before the window is shown, so the page can be on its way while the window
  // maps.
  webkit_web_view_load_uri(view, impl->start_uri.c_str());
  if (wc.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (wc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
  // Only the view and its children are shown here; the top-level window appears just when the
  // configuration asks for it.
  gtk_widget_show_all(GTK_WIDGET(view));
  if (wc.visible) {
    gtk_widget_show(win);
    if (wc.focus) gtk_window_present(GTK_WINDOW(win));
  }
}

// ----- single instance --------------------------------------------------------------------------

constexpr const char* kSingleInstanceXml =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

// Receives the arguments and working directory a later launch sends over the session bus and hands
// them to the application's second-instance callback.
void on_single_instance_call(GDBusConnection*, const gchar*, const gchar*,
                             const gchar* interface_name, const gchar* method_name,
                             GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) {
  auto* core = static_cast<Core*>(data);
  // GDBus has checked the signature against the introspection data already; this guards the rest.
  if (g_strcmp0(interface_name, "org.SingleInstance.DBus") != 0 ||
      g_strcmp0(method_name, "ExecuteCallback") != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "expected ExecuteCallback(as argv, s cwd)");
    return;
  }
  std::vector<std::string> argv;
  // g_variant_get_child_value returns new references; each is dropped once its text is copied into
  // a std::string.
  GVariant* list = g_variant_get_child_value(parameters, 0);
  GVariant* cwd = g_variant_get_child_value(parameters, 1);
  const gsize n = g_variant_n_children(list);
  for (gsize i = 0; i < n; ++i) {
    GVariant* item = g_variant_get_child_value(list, i);
    argv.emplace_back(g_variant_get_string(item, nullptr));
    g_variant_unref(item);
  }
  std::string dir = g_variant_get_string(cwd, nullptr);
  g_variant_unref(list);
  g_variant_unref(cwd);
  // Answered before the callback runs, so a slow callback never holds up the bus call.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (core->second_instance)
    core->second_instance(AppHandle(core), std::move(argv), std::move(dir));
}

// Sets up the guard. Returns an error text for a fatal failure; ends the process for a second
// launch.
std::vector<std::string> own_arguments() {
  // /proc/self/cmdline holds the arguments separated by NUL bytes: "prog\0-a\0" gives "prog" and
  // "-a"; without the final NUL the last piece is still taken. A read failure gives an empty list.
  std::vector<std::string> args;
  gchar* text = nullptr;
  gsize len = 0;
  if (g_file_get_contents("/proc/self/cmdline", &text, &len, nullptr)) {
    std::string_view all(text, len);
    while (!all.empty()) {
      const auto end = all.find('\0');
      args.emplace_back(all.substr(0, end));
      if (end == std::string_view::npos) break;
      all.remove_prefix(end + 1);
    }
    g_free(text);
  }
  return args;
}

// Only a missing session bus address is fatal; a bus that cannot be reached, or a failed name
// request, lets the program run without the guard.
std::optional<std::string> single_instance_guard(Core* core) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    std::string text = error ? error->message : "no session bus address";
    g_clear_error(&error);
    return "session bus address: " + text;
  }
  g_free(address);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;  // no bus: run without the guard
  }
  const std::string name = core->config.identifier + ".SingleInstance";
  const std::string path = bus_object_path(name);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kSingleInstanceXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_single_instance_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so a later launch that calls as soon as the name is
  // owned finds the object in place.
  const guint reg = g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0],
                                                      &vtable, core, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // The request itself failed: the connection is still kept for the colour scheme.
  if (!result) {
    g_clear_error(&error);
    if (reg) g_dbus_connection_unregister_object(bus, reg);
    core->bus = bus;
    return std::nullopt;
  }
  guint32 answer = 0;
  g_variant_get(result, "(u)", &answer);
  g_variant_unref(result);
  // RequestName answers 1 for primary owner and 4 for already the owner; either way this process
  // is the first instance.
  if (answer == 1 || answer == 4) {  // primary owner (or already): keep the connection for life
    core->bus = bus;
    return std::nullopt;
  }
  if (reg) g_dbus_connection_unregister_object(bus, reg);
  // 3 means another process owns the name; 2 (queued) or anything else means run alone.
  if (answer != 3) {  // in queue or anything else: run without the guard
    core->bus = bus;
    return std::nullopt;
  }
  // Taken: hand over to the first instance and end. The reply is not awaited.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& a : own_arguments()) {
    // D-Bus strings must be valid UTF-8, so an argument that is not is left out of the hand-over
    // instead of failing the message.
    if (g_utf8_validate(a.c_str(), -1, nullptr)) g_variant_builder_add(&args, "s", a.c_str());
  }
  gchar* cwd = g_get_current_dir();
  GDBusMessage* msg = g_dbus_message_new_method_call(name.c_str(), path.c_str(),
                                                     "org.SingleInstance.DBus", "ExecuteCallback");
  g_dbus_message_set_body(msg, g_variant_new("(ass)", &args, cwd));
  g_dbus_message_set_flags(msg, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_free(cwd);
  g_dbus_connection_send_message(bus, msg, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(msg);
  // The message has to leave before _Exit, which stops the process without running any more of the
  // connection's work.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  end_process(0);
}

// ----- colour scheme ----------------------------------------------------------------------------

void apply_color_scheme(GVariant* value) {
  // The portal's value: 0 no preference, 1 prefer dark, 2 prefer light.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!value) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    // Only 1 (prefer dark) turns the dark theme on; 0 and 2 both turn it off.
    const bool dark = g_variant_get_uint32(value) == 1;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  // The caller's reference, or the last unwrapped one, is released here on every path that got
  // this far.
  g_variant_unref(value);
}

void on_portal_read(GObject* source, GAsyncResult* res, gpointer data) {
  // Null data marks the ReadOne call; the Read fallback passes a non-null marker.
  const bool legacy = data != nullptr;
  GVariant* result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
  if (!result) {
    // Falls back to Read once; when Read fails too, the initial scheme stays unknown and only
    // later signals apply.
    if (!legacy) {  // older portals only offer Read, which wraps the value once more
      g_dbus_connection_call(G_DBUS_CONNECTION(source), "org.freedesktop.portal.Desktop",
                             "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                             "Read",
                             g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                             G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                             on_portal_read, GINT_TO_POINTER(1));
    }
    return;
  }
  // The reply's first child is its (v) value; apply_color_scheme takes and releases that
  // reference.
  apply_color_scheme(g_variant_get_child_value(result, 0));
  g_variant_unref(result);
}

void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The &s strings borrow from parameters; the v is a new reference owned here, released either by
  // apply_color_scheme or in the else branch.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    apply_color_scheme(value);
  } else if (value) {
    g_variant_unref(value);
  }
}

void watch_color_scheme(Core* core) {
  if (!core->bus) return;
  // The subscription comes before the initial read, so a change that arrives while the read is
  // under way is still caught.
  core->portal_signal = g_dbus_connection_signal_subscribe(
      core->bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
      "SettingChanged", "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_portal_changed, core, nullptr);
  // NO_AUTO_START leaves an absent portal unstarted; the 2000 ms timeout bounds the wait before
  // the Read fallback.
  g_dbus_connection_call(
      core->bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "ReadOne",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_portal_read, nullptr);
}

// ----- tray -------------------------------------------------------------------------------------

std::string tray_image_dir() {
  // One directory per user under the runtime directory; the indicator is pointed at it as its icon
  // theme path.
  return std::string(g_get_user_runtime_dir()) + "/quellmar-tray-" + std::to_string(getuid());
}

bool write_tray_image(TrayImpl& impl, const std::string& name, GdkPixbuf* image) {
  for (const auto& n : impl.written) {
    if (n == name) return true;
  }
  const std::string dir = tray_image_dir();
  // Created owner-only; 0 also comes back when the directory already exists.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  const std::string file = dir + "/" + name + ".png";
  // A failed save is not recorded, so the next call with the same name tries again.
  if (!gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr)) return false;
  impl.written.push_back(name);
  return true;
}

void on_tray_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<TrayImpl*>(data);
  // Attached in set_menu and freed with the item; separators carry none.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qm-id"));
  if (impl->on_menu && id) impl->on_menu(AppHandle(impl->core), id);
}

// Decides, before WebKit starts its first web process, whether pages paint without the GPU: only
// when the session's GL is a software rasteriser. On a real GPU nothing changes.
void use_cpu_painting_without_gpu(Core* core) {
  // probe_gl_renderer needs GDK's display, so build calls this after gtk_init_check and before the
  // web context exists; a probe that makes no context leaves GPU painting alone.
  const auto renderer = probe_gl_renderer();
  if (!renderer || !is_software_renderer(*renderer)) return;
  core->software_gl = true;
  // Skia paints tiles on "SkiaGPUWorker" threads through GL since WebKitGTK 2.46 (Skia replaced
  // Cairo, https://bugs.webkit.org/show_bug.cgi?id=270083); on llvmpipe those threads crashed in
  // swrast_dri.so under WebKitGTK 2.50.6. WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 makes every Skia
  // buffer a CPU one (see https://bugs.webkit.org/show_bug.cgi?id=293012). The web processes
  // inherit it; a value the user set is kept.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  std::fprintf(stderr, "GL renderer \"%s\" is a software rasteriser: painting without the GPU\n",
               renderer->c_str());
}

}  // namespace

// ----- public API -------------------------------------------------------------------------------

bool valid_event_name(std::string_view name) {
  // Empty names are refused; bytes outside ASCII letters, digits and -/:_ fail the check one by
  // one, so "peer:update" passes and "a b" does not.
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_script(std::string_view name, const Json& payload) {
  const std::string fn = "window." + std::string(kEventFunction);
  // With F as kEventFunction, name "x" and payload {"a":1} give window.F && window.F("x",
  // {"a":1}); invalid UTF-8 in the payload is replaced rather than making dump throw.
  return fn + " && " + fn + "(" + Json(std::string(name)).dump() + ", " +
         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

const std::string& Window::label() const {
  return impl_->label;
}

void Window::show() const {
  // The shared_ptr is copied into the task so the WindowImpl lives until it runs; the window
  // pointer is tested at run time, because it may be destroyed in between.
  auto impl = impl_;
  on_ui(impl->core, [impl] {
    if (impl->window) gtk_widget_show(impl->window);
  });
}
void Window::hide() const {
  auto impl = impl_;
  on_ui(impl->core, [impl] {
    if (impl->window) gtk_widget_hide(impl->window);
  });
}
void Window::minimize() const {
  auto impl = impl_;
  on_ui(impl->core, [impl] {
    if (impl->window) gtk_window_iconify(GTK_WINDOW(impl->window));
  });
}
void Window::unminimize() const {
  auto impl = impl_;
  on_ui(impl->core, [impl] {
    if (impl->window) gtk_window_deiconify(GTK_WINDOW(impl->window));
  });
}
void Window::set_focus() const {
  auto impl = impl_;
  on_ui(impl->core, [impl] {
    if (impl->window) gtk_window_present(GTK_WINDOW(impl->window));
  });
}
// False once the window is destroyed.
bool Window::is_visible() const {
  return impl_->window && gtk_widget_get_visible(impl_->window);
}

void Window::run_script(const std::string& body, ScriptDone done) const {
  // With no page the callback runs before run_script returns, on the calling thread.
  if (!impl_->window || impl_->page_stopped) {
    done(false, "the window has no page");
    return;
  }
  // The callback goes on the heap and is owned by the unique_ptr in the completion lambda, so it
  // is deleted exactly once.
  auto* heap = new ScriptDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptDone> finish(static_cast<ScriptDone*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "the script failed";
          g_clear_error(&error);
          (*finish)(false, std::move(text));
          return;
        }
        // An undefined result, or one that cannot be turned into JSON, is reported as "null".
        std::string text = "null";
        if (!jsc_value_is_undefined(value)) {
          if (gchar* json = jsc_value_to_json(value, 0)) {
            text = json;
            g_free(json);
          }
        }
        g_object_unref(value);
        (*finish)(true, std::move(text));
      },
      heap);
}

const std::string& TrayIcon::id() const {
  return impl_->id;
}

bool TrayIcon::set_menu(const std::vector<MenuItemSpec>& items) {
  const auto* api = indicator::api();
  // No indicator library or no indicator: nothing changes and false comes back.
  if (!api || !impl_->indicator) return false;
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return false;
  GtkWidget* open_item = nullptr;
  for (const auto& spec : items) {
    GtkWidget* item = spec.separator ? gtk_separator_menu_item_new()
                                     : gtk_menu_item_new_with_label(spec.text.c_str());
    if (!item) {
      // The partly built menu is destroyed so nothing is left behind.
      gtk_widget_destroy(menu);
      return false;
    }
    if (!spec.separator) {
      g_object_set_data_full(G_OBJECT(item), "qm-id", g_strdup(spec.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, spec.enabled);
      g_signal_connect(item, "activate", G_CALLBACK(on_tray_item), impl_.get());
      // The item with id "open" becomes the target of the icon's secondary activation.
      if (spec.id == "open") open_item = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // The indicator takes the menu over and releases the previous one itself. Its secondary
  // activation (the nearest it has to a click on the icon) opens the window; the old target goes
  // with the old menu, so it is cleared first.
  if (api->set_secondary_activate_target)
    api->set_secondary_activate_target(impl_->indicator, nullptr);
  // The indicator takes the new menu; impl_->menu just records which one is current.
  api->set_menu(impl_->indicator, GTK_MENU(menu));
  if (api->set_secondary_activate_target && open_item) {
    api->set_secondary_activate_target(impl_->indicator, open_item);
  }
  impl_->menu = menu;
  return true;
}

bool TrayIcon::set_tooltip(const std::string& text) {
  // The indicator has no tooltip of its own; hosts show its title in that place.
  const auto* api = indicator::api();
  if (!api || !impl_->indicator) return false;
  // The title stands in for a tooltip; hosts show it in that place.
  api->set_title(impl_->indicator, text.c_str());
  return true;
}

bool TrayIcon::set_image(const std::string& name, GdkPixbuf* image) {
  const auto* api = indicator::api();
  if (!api || !impl_->indicator || !image) return false;
  // The indicator finds icons by name in the image directory, so the file must exist before the
  // name is set.
  if (!write_tray_image(*impl_, name, image)) return false;
  api->set_icon_full(impl_->indicator, name.c_str(), name.c_str());
  return true;
}

bool TrayIcon::set_visible(bool visible) {
  const auto* api = indicator::api();
  if (!api || !impl_->indicator) return false;
  api->set_status(impl_->indicator,
                  visible ? indicator::Api::kStatusActive : indicator::Api::kStatusPassive);
  return true;
}

void AppHandle::post(std::function<void()> fn) const {
  post_task(std::move(fn));
}

// The pool of four threads is built on the first call from any thread; later calls reuse it.
asio::any_io_executor AppHandle::executor() const {
  std::call_once(core_->pool_once, [this] {
    const unsigned n = 4u;
    core_->pool = new asio::thread_pool(n);
  });
  return core_->pool->get_executor();
}

void AppHandle::spawn(std::function<void()> fn) const {
  asio::post(executor(), std::move(fn));
}

bool AppHandle::emit(std::string_view name, const Json& payload) const {
  // False only for a bad name; true does not mean any page received the event.
  if (!valid_event_name(name)) return false;
  Core* core = core_;
  // The script text is built on the calling thread and then run on the interface thread in every
  // live window whose page is still up.
  on_ui(core, [core, script = event_script(name, payload)] {
    for (const auto& w : core->windows) {
      if (w->window && w->view && !w->page_stopped) {
        webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    }
  });
  return true;
}

void AppHandle::exit(int status) const {
  // Stored first, so run ends with this status once gtk_main returns.
  core_->exit_status.store(status);
  Core* core = core_;
  on_ui(core, [] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
  // From another thread before the main loop runs, nothing would ever quit a loop, so the process
  // ends here directly.
  if (!core->on_ui_thread() && gtk_main_level() == 0) end_process(status);
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  if (auto w = find_window(core_, label)) return Window(w);
  return std::nullopt;
}

std::optional<TrayIcon> AppHandle::tray_by_id(std::string_view id) const {
  for (const auto& t : core_->trays) {
    // The first icon with this id; tray_create keeps ids unique.
    if (t->id == id) return TrayIcon(t);
  }
  return std::nullopt;
}

std::expected<TrayIcon, std::string> AppHandle::tray_create(TrayIconOptions options) const {
  // A duplicate id is refused before anything is written or created.
  if (tray_by_id(options.id))
    return std::unexpected("a tray icon with id " + options.id + " exists");
  const auto* api = indicator::api();
  if (!api) return std::unexpected(std::string("no tray library (libayatana-appindicator3) found"));
  auto impl = std::make_shared<TrayImpl>();
  impl->core = core_;
  impl->id = options.id;
  impl->on_menu = std::move(options.on_menu);
  impl->on_event = std::move(options.on_event);
  // The indicator starts with its image in place; the image directory holds it by name.
  const std::string dir = tray_image_dir();
  // The image file has to exist before the indicator is created with its name.
  if (!options.image || !write_tray_image(*impl, options.image_name, options.image)) {
    return std::unexpected("cannot write the tray image to " + dir);
  }
  // Every icon's indicator is created with the program name as its id.
  const std::string indicator_id = core_->config.program_name;
  impl->indicator = api->create(indicator_id.c_str(), options.image_name.c_str(),
                                indicator::Api::kCategoryApplicationStatus);
  if (!impl->indicator) return std::unexpected(std::string("the tray icon could not be created"));
  api->set_icon_theme_path(impl->indicator, dir.c_str());
  api->set_icon_full(impl->indicator, options.image_name.c_str(), options.image_name.c_str());
  // Shown at once; set_visible toggles between active and passive.
  api->set_status(impl->indicator, indicator::Api::kStatusActive);
  core_->trays.push_back(impl);
  return TrayIcon(impl);
}

bool AppHandle::on_ui_thread() const {
  return core_->on_ui_thread();
}

const AppConfig& AppHandle::config() const {
  return core_->config;
}

const std::any* AppHandle::find_state(std::type_index type) const {
  const auto it = core_->states.find(type);
  // A pointer into the map, stable because map nodes never move; null when no state of that type
  // was managed.
  return it == core_->states.end() ? nullptr : &it->second;
}

void Application::run() {
  Core* core = core_;
  // Windows are made in a posted task, so they come after gtk_main starts; setup runs after them
  // and can already find them by label.
  post_task([core] {
    for (const auto& wc : core->config.windows) {
      if (wc.create) create_window(core, wc);
    }
    if (core->setup) core->setup(AppHandle(core));
  });
  gtk_main();
  // run never returns: the process ends with the stored status when the main loop quits.
  end_process(core->exit_status.load());
}

Builder::Builder() : core_(new Core) {}  // lives for the whole process

Builder& Builder::single_instance(SecondInstanceFn fn) {
  core_->second_instance = std::move(fn);
  return *this;
}
Builder& Builder::manage_any(std::type_index type, std::any state) {
  core_->states.emplace(type, std::move(state));
  return *this;
}
Builder& Builder::invoke_handler(InvokeFn fn) {
  core_->invoke = std::move(fn);
  return *this;
}
Builder& Builder::setup(SetupFn fn) {
  core_->setup = std::move(fn);
  return *this;
}
Builder& Builder::on_window_event(WindowEventFn fn) {
  core_->window_event = std::move(fn);
  return *this;
}

std::expected<Application, std::string> Builder::build(AppConfig config) {
  Core* core = core_;
  core->config = std::move(config);
  std::vector<std::string> hashes;
  if (!core->config.assets.script_hash.empty())
    hashes.emplace_back(core->config.assets.script_hash);
  core->csp = csp_text(core->config.csp, hashes);
  // The thread that calls build becomes the interface thread; post_task feeds the default main
  // context, which gtk_main on this thread must iterate.
  core->ui_thread = std::this_thread::get_id();

  g_set_prgname(core->config.program_name.c_str());
  g_set_application_name(core->config.product_name.c_str());

  // The guard runs before GTK opens a display, so a second launch hands over and ends without one.
  if (core->second_instance) {
    if (auto fatal = single_instance_guard(core)) return std::unexpected(*fatal);
  }

  // WebKit's compositor talks to the X display from threads of its own; without Xlib's locking the
  // interface thread now and then loses events (a close request among them).
  if (auto* init_threads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "XInitThreads")))
    init_threads();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("failed to initialise GTK (no display)"));
  // After GTK is up (the probe needs its display) and before the web context exists, so the first
  // web process inherits the environment setting.
  use_cpu_painting_without_gpu(core);

  // Storage and cache are kept per application identifier under the user's data and cache
  // directories.
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + core->config.identifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + core->config.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  core->web_context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps the data manager, so this creation reference can go.
  g_object_unref(data);
  webkit_web_context_set_cache_model(core->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kScheme);
  // Core is the handler's data; no destroy notify, since Core is never freed.
  webkit_web_context_register_uri_scheme(core->web_context, scheme.c_str(), on_scheme_request, core,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
  // Secure and CORS-enabled, so pages of the scheme count as a secure origin and may be fetched
  // across origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // Comes after the guard because it needs core->bus; without a single-instance callback no bus is
  // kept and the desktop's colour scheme is not followed.
  watch_color_scheme(core);
  return Application(core);
}

}  // namespace shell
