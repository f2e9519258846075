#pragma once
// The application shell: a thin layer over GTK 3 and WebKitGTK 4.1. It builds the windows of the
// configuration, serves the embedded files under its own URI scheme, carries command calls from the
// page (script message handler with reply) and events to the page (script evaluation), posts work
// to the interface thread, runs tasks on a worker pool, keeps the tray registry, guards against a
// second instance and follows the desktop's colour scheme.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <any>
#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/app_config.hpp"

namespace shell {

using Json = nlohmann::json;

struct Core;
struct WindowImpl;
struct TrayImpl;
class AppHandle;

// Whether a text is acceptable as an event name: letters, digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);
// The body of the function that delivers every event to a page through its global function
// `function`; it receives the event's name and its payload as JSON text (page_json_text).
std::string event_function_body(std::string_view function);
// Compact JSON text of a value for the page, invalid UTF-8 replaced: the page parses replies and
// event payloads from it, and only valid UTF-8 can be handed over as a string.
inline std::string page_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The answer to one call from the page. Answer once, from any thread; later answers are ignored.
// A reply dropped without an answer is answered with a refusal, so the page's promise settles.
class PageReply {
 public:
  virtual ~PageReply() = default;
  void ok(const Json& value) { send_text(envelope("ok", page_json_text(value))); }
  void refuse(const std::string& text) {
    send_text(envelope("refused", page_json_text(Json(text))));
  }
  // `json_text` is already JSON text (kept as it is, so record keys keep their order).
  void ok_text(const std::string& json_text) { send_text(envelope("ok", json_text)); }
  void err_text(const std::string& json_text) { send_text(envelope("err", json_text)); }
  virtual void send_text(std::string envelope_text) = 0;

  static std::string envelope(std::string_view key, std::string_view json_text) {
    return "{\"" + std::string(key) + "\":" + std::string(json_text) + "}";
  }
};
using PageReplyPtr = std::shared_ptr<PageReply>;

// A handle of one window; copies refer to the same window. Operations may be called from any
// thread (off the interface thread they are posted to it); on a closed window they do nothing.
class Window {
 public:
  explicit Window(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}
  const std::string& label() const;
  void show() const;
  void hide() const;
  void minimize() const;
  void unminimize() const;
  void set_focus() const;
  // Runs `body` as the body of an async function in the window's page and hands `done` the
  // awaited value as JSON text (ok) or the thrown error's text, on the interface thread. Interface
  // thread only.
  using ScriptDone = std::function<void(bool ok, std::string text)>;
  void run_script(const std::string& body, ScriptDone done) const;

 private:
  std::shared_ptr<WindowImpl> impl_;
};

struct WindowEvent {
  enum class Kind { closeRequested, focused, other };
  Kind kind = Kind::other;
  bool focused = false;  // for focused: true when gained, false when lost
  // For closeRequested: keep the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// One call from the page.
struct Invocation {
  std::string cmd;
  Json args;  // always an object
  PageReplyPtr reply;
  std::string window_label;
};

// The largest call the page may send, in bytes of its JSON text; the page's own calls take a few
// kilobytes.
constexpr std::size_t kCallCap = std::size_t{1} << 20;

// A call's JSON text {cmd, args} (args absent or null: an empty object) without its reply and
// window, or the text the call is refused with.
std::expected<Invocation, std::string> parse_call(std::string_view text);

// One entry of a tray menu.
struct MenuItem {
  bool separator = false;
  std::string id;
  std::string text;
  bool enabled = true;
  // Activating the icon itself (the indicator's secondary activation, the nearest it has to a
  // click on the icon) chooses this entry. At most one entry of a menu should have it.
  bool icon_activates = false;
};

// A tray icon of the registry; operations on the interface thread. Returns false on failure.
class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<TrayImpl> impl) : impl_(std::move(impl)) {}
  const std::string& id() const;
  bool set_menu(const std::vector<MenuItem>& items);
  bool set_tooltip(const std::string& text);
  // The decoded image is written as "<name>.png" into a per-user runtime directory, from which the
  // indicator shows it.
  bool set_image(const std::string& name, GdkPixbuf* image);
  bool set_visible(bool visible);

 private:
  std::shared_ptr<TrayImpl> impl_;
};

struct TrayIconOptions {
  std::string id;
  std::string image_name;
  GdkPixbuf* image = nullptr;
  // Runs on the interface thread when an entry is chosen, with the entry's id.
  std::function<void(AppHandle, const std::string& item_id)> on_menu;
};

// The application's handle (copyable, usable from any thread unless noted).
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(Core* core) : core_(core) {}

  // Runs `fn` later on the interface thread.
  void post(std::function<void()> fn) const;
  // Runs `fn` on the worker pool.
  void spawn(std::function<void()> fn) const;
  // The worker pool's executor (the asynchronous run time, created at its first use).
  asio::any_io_executor executor() const;
  // Delivers an event to every window, its payload as JSON text in valid UTF-8 (as page_json_text
  // writes it); false when the name is not an event name.
  bool emit_text(std::string_view name, std::string payload_text) const;
  // Ends the event loop and the process with `status`.
  void exit(int status) const;

  // Interface thread only.
  std::optional<Window> window(std::string_view label) const;
  std::optional<TrayIcon> tray_by_id(std::string_view id) const;
  std::expected<TrayIcon, std::string> tray_create(TrayIconOptions options) const;

  const AppConfig& config() const;

  template <typename T>
  std::shared_ptr<T> state() const {
    const std::any* a = find_state(typeid(T));
    return a ? std::any_cast<std::shared_ptr<T>>(*a) : nullptr;
  }

  bool valid() const { return core_ != nullptr; }
  bool on_ui_thread() const;

 private:
  const std::any* find_state(std::type_index type) const;
  Core* core_ = nullptr;
};

class Application {
 public:
  explicit Application(Core* core) : core_(core) {}
  AppHandle handle() const { return AppHandle(core_); }
  // Creates the windows of the configuration, runs the setup hook and then the event loop; the
  // process ends inside it.
  [[noreturn]] void run();

 private:
  Core* core_;
};

class Builder {
 public:
  using SecondInstanceFn = std::function<void(AppHandle, std::vector<std::string>, std::string)>;
  using InvokeFn = std::function<bool(AppHandle, Invocation&)>;  // false: not handled
  using SetupFn = std::function<void(AppHandle)>;
  using WindowEventFn = std::function<void(AppHandle, Window&, WindowEvent&)>;

  Builder();
  // `fn` runs in the first instance for every later launch, on the interface thread. While it
  // runs, the token the later launch's launcher gave it (XDG_ACTIVATION_TOKEN on Wayland, else
  // DESKTOP_STARTUP_ID) is the display's, so the window `fn` presents is presented with it and the
  // compositor lets it come forward.
  Builder& single_instance(SecondInstanceFn fn);
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_any(typeid(T), std::any(std::move(state)));
  }
  Builder& invoke_handler(InvokeFn fn);
  Builder& setup(SetupFn fn);
  Builder& on_window_event(WindowEventFn fn);

  // Builds the application: the single-instance guard (a second launch ends here with status 0),
  // GTK, the web context with the scheme handler, and the colour-scheme watch.
  std::expected<Application, std::string> build(AppConfig config);

 private:
  Builder& manage_any(std::type_index type, std::any state);
  Core* core_;
};

}  // namespace shell
