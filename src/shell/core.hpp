#pragma once
// The shell's shared core, private to src/shell: the records behind the public handles and the
// functions one part of the shell offers the others. Each part lives in a file of its own:
//
//   runtime.cpp          interface-thread posting, the worker pool, Application and Builder
//   bridge.cpp           calls from the page and their replies, events to the page
//   scheme.cpp           the embedded files under the shell's own URI scheme
//   window.cpp           windows: settings, navigation policy, context menu, window events, and
//                        bringing the page back after its web process ended
//   single_instance.cpp  the session-bus guard against a second instance
//   color_scheme.cpp     following the desktop portal's colour scheme
//   tray_registry.cpp    the tray icon registry over the indicator library

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <any>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "glib/owned.hpp"
#include "shell/restart_budget.hpp"
#include "shell/shell.hpp"

namespace shell {

// A window's page may come back this often after its web process ended; then it stays down.
constexpr int kPageRestarts = 3;
constexpr auto kPageRestartSpan = std::chrono::minutes(1);

// The page's background before it has chosen a palette: what a window shows until the first paint.
constexpr const char* kPageBackground = "#0c141a";

struct WindowImpl {
  Core* core = nullptr;
  std::string label;
  std::string start_uri;
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  RestartBudget restarts{kPageRestarts, kPageRestartSpan};
  // Set once the page is given up: the view is out of the window and gets no more scripts.
  bool page_stopped = false;
  // Button and key presses the view has received, and the one that last sent an address out.
  unsigned gestures = 0;
  unsigned gesture_used = 0;
  // Whether the last of those presses was a mouse button's, and the link under the pointer as WebKit
  // last reported it (empty when the pointer is on no link).
  bool last_press_by_button = false;
  std::string link_under_pointer;
  // What the window manager is asked to offer (X11 only); unset leaves its defaults.
  std::optional<GdkWMFunction> wm_functions;
};

struct TrayImpl {
  Core* core = nullptr;
  std::string id;
  void* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::string> written;  // image names written in this run
  std::function<void(AppHandle, const std::string&)> on_menu;
};

// The desktop's latest colour preference (dark or not), handed to `apply` once per turn of the
// main loop however many arrive in between; interface thread only. A portal may send its signal
// any number of times a second, and each application restyles every window.
class LatestScheme {
 public:
  explicit LatestScheme(std::function<void(bool dark)> apply) : apply_(std::move(apply)) {}
  ~LatestScheme();
  LatestScheme(const LatestScheme&) = delete;
  LatestScheme& operator=(const LatestScheme&) = delete;

  void offer(bool dark);

 private:
  static gboolean on_idle(gpointer self);
  std::function<void(bool)> apply_;
  bool dark_ = false;
  guint idle_ = 0;
};

struct Core {
  AppConfig config;
  std::string csp;
  std::string event_body;  // the text of the function that delivers events to the pages
  std::map<std::type_index, std::any> states;
  Builder::SecondInstanceFn second_instance;
  Builder::InvokeFn invoke;
  Builder::SetupFn setup;
  Builder::WindowEventFn window_event;

  std::thread::id ui_thread;
  std::vector<std::shared_ptr<WindowImpl>> windows;  // interface thread only
  std::vector<std::shared_ptr<TrayImpl>> trays;      // interface thread only
  WebKitWebContext* web_context = nullptr;
  GDBusConnection* bus = nullptr;
  guint portal_signal = 0;
  guint portal_watch = 0;
  std::unique_ptr<LatestScheme> scheme;  // set while the portal is followed

  // The session's only GL is a software rasteriser: views paint without the GPU.
  bool software_gl = false;

  std::once_flag pool_once;
  asio::thread_pool* pool = nullptr;  // never destroyed: tasks may run until the process ends
  std::atomic<int> exit_status{0};

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

using Task = std::function<void()>;

// runtime.cpp: runs `fn` later on the interface thread (from any thread).
void post_task(Task fn);
// Runs `fn` now when on the interface thread, else posts it there.
void on_ui(Core* core, Task fn);
// Flushes the standard streams and ends the process with `status`.
[[noreturn]] void end_process(int status);

// The longest address the page may load or fetch; the page's own are short. WebKit has parsed,
// carried and converted an address before any handler of ours sees it, so this only saves what
// would follow.
constexpr std::size_t kAddressCap = 8192;

// scheme.cpp: the handler of the shell's URI scheme (`data` is the Core).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
// Whether `uri` is a page of the embedded origin.
bool same_origin(const Core* core, const char* uri);

// window.cpp: the live window with this label or view, or null.
std::shared_ptr<WindowImpl> find_window(Core* core, std::string_view label);
std::shared_ptr<WindowImpl> window_of_view(Core* core, WebKitWebView* view);
// Builds a window of the configuration with its web view and starts loading its page.
void create_window(Core* core, const WindowConfig& wc);

// bridge.cpp: the call a message from the page holds (its JSON text as a string, at most kCallCap
// bytes in UTF-8), or the text of the refusal; a longer text is refused before it is converted.
std::expected<Invocation, std::string> read_call(JSCValue* value);
// bridge.cpp: a call from the page of the window `data` (its WindowImpl).
gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data);

// single_instance.cpp: the launcher's tokens for bringing a window forward, as environment
// variable and platform-data key, in the order they are preferred.
inline constexpr std::pair<std::string_view, std::string_view> kTokenVariables[] = {
    {"XDG_ACTIVATION_TOKEN", "activation-token"}, {"DESKTOP_STARTUP_ID", "desktop-startup-id"}};
// The longest token taken; real ones have a few dozen characters, and a Wayland request carries
// at most 4 KiB.
constexpr std::size_t kTokenCap = 1024;
// Whether a text is taken as a token: 1 to kTokenCap printable ASCII characters, no spaces.
bool acceptable_token(std::string_view token);
// The token of a later launch's platform data (a{sv}) to present a window with: its activation
// token (on Wayland only) or else its startup identifier, when acceptable; none otherwise.
std::optional<std::string> activation_token(GVariant* platform_data, bool wayland);
// After GTK is up: a Wayland activation token this process was started with is used for the first
// window's presentation, and taken out of the environment.
void use_launch_token();

// single_instance.cpp: sets up the guard. Returns an error text for a fatal failure; a second
// launch hands its arguments to the first instance and ends the process here.
std::optional<std::string> single_instance_guard(Core* core);

// color_scheme.cpp: follows the desktop portal's colour scheme (with a session bus).
void watch_color_scheme(Core* core);

}  // namespace shell
