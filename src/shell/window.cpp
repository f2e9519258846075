#include <gio/gio.h>

#include <cstdio>
#include <cstring>

#include "shell/core.hpp"

namespace shell {
namespace {

// The outside addresses the page's own links name: the embedded list "outside-links.txt", one a
// line ("#" starts a comment line). Only an address equal to one of them goes to the desktop's
// handlers; a script in the page can make links and click them, but not change this list.
bool is_external(const Core& core, std::string_view uri) {
  const EmbeddedFile* list = find_file(core.config.assets.resources, "outside-links.txt");
  if (list == nullptr) return false;
  std::string_view rest(reinterpret_cast<const char*>(list->data), list->size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#' && line == uri) return true;
  }
  return false;
}

// An address leaves the page only for the person's own click or key press on a link (WebKit says
// whether the navigation came from one; an address a script assigns or opens is no link click),
// and only one address per press, whatever the page's handler of that press does; everything else
// is dropped. A mouse click sends only the address of the link it landed on: links a script makes
// and clicks while the click is handled lie elsewhere. WebKit reports the link under the pointer
// before it hands on the click, over the same channel, so the report is current here.
void open_external(WindowImpl& w, WebKitNavigationAction* action, const char* uri) {
  if (!uri || !is_external(*w.core, uri) || !webkit_navigation_action_is_user_gesture(action))
    return;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return;
  if (w.gestures == w.gesture_used) return;
  if (w.last_press_by_button && w.link_under_pointer != uri) return;
  w.gesture_used = w.gestures;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// Counts the presses the view receives from the window system, before WebKit hands them on. A
// second or third click in quick succession also arrives as a double- or triple-press event after
// its own press: that is the same press, not another one.
gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_KEY_PRESS) return FALSE;
  auto* w = static_cast<WindowImpl*>(data);
  ++w->gestures;
  w->last_press_by_button = type == GDK_BUTTON_PRESS;
  return FALSE;
}

void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  w->link_under_pointer = link ? link : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  auto* impl = static_cast<WindowImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links with target "_blank" open in the desktop's browser; no second view is ever made.
    webkit_policy_decision_ignore(decision);
    open_external(*impl, action, uri);
    return TRUE;
  }
  if (uri && std::strlen(uri) > kAddressCap) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (same_origin(impl->core, uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A plain mail link navigates the page itself; it goes to the mail handler instead.
  if (uri && std::string_view(uri).starts_with("mailto:")) open_external(*impl, action, uri);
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
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    for (const auto removed : kRemoved) {
      if (action == removed) drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  Core* core = impl->core;
  auto w = window_of_view(core, impl->view);
  if (!w || !core->window_event) return FALSE;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::closeRequested;
  Window handle(w);
  core->window_event(AppHandle(core), handle, ev);
  return ev.close_prevented ? TRUE : FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  Core* core = impl->core;
  auto w = window_of_view(core, impl->view);
  if (w && core->window_event) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::focused;
    ev.focused = event->in != 0;
    Window handle(w);
    core->window_event(AppHandle(core), handle, ev);
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  Core* core = impl->core;
  impl->window = nullptr;
  bool any_left = false;
  for (const auto& w : core->windows) any_left = any_left || w->window != nullptr;
  if (!any_left) AppHandle(core).exit(0);  // the last window closed: the program ends
}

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
  w.page_stopped = true;
  // Named as the window's title names it, which is what the user sees.
  const char* title = gtk_window_get_title(GTK_WINDOW(w.window));
  const std::string product = title && *title ? title : w.core->config.product_name;
  const std::string text = "The view of " + product +
                           " stopped and could not be started again.\n\nQuit " + product +
                           " and start it again to get it back.";
  GtkWidget* view = GTK_WIDGET(w.view);
  g_object_ref(view);  // kept for the window's lifetime: handlers still refer to it
  gtk_container_remove(GTK_CONTAINER(w.window), view);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_container_add(GTK_CONTAINER(w.window), label);
  gtk_widget_show(label);
}

// The web process ended (crash, memory limit, killed): the page starts again from its address, as
// at start, while everything native keeps running. Past the restart budget the window says so.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* impl = static_cast<WindowImpl*>(data);
  if (!impl->window || impl->page_stopped) return;
  const bool restart = impl->restarts.take(RestartBudget::Clock::now());
  std::fprintf(stderr, "the web process of window %s %s; %s\n", impl->label.c_str(),
               termination_text(reason),
               restart ? "loading the page again" : "too many restarts, the page stays down");
  if (restart) {
    webkit_web_view_load_uri(view, impl->start_uri.c_str());
  } else {
    show_page_stopped(*impl);
  }
}

// The window manager's functions for a window that may not be minimised or maximised, or nothing
// when it offers all of them. GTK 3 has no per-window switch for these two; the hint is the way
// (honoured on X11, ignored on Wayland).
std::optional<GdkWMFunction> wm_functions(const WindowConfig& wc) {
  if (wc.minimizable && wc.maximizable) return std::nullopt;
  int f = GDK_FUNC_MOVE;
  if (wc.resizable) f |= GDK_FUNC_RESIZE;
  if (wc.closable) f |= GDK_FUNC_CLOSE;
  if (wc.minimizable) f |= GDK_FUNC_MINIMIZE;
  if (wc.maximizable) f |= GDK_FUNC_MAXIMIZE;
  return static_cast<GdkWMFunction>(f);
}

void on_realize(GtkWidget* widget, gpointer data) {
  const auto* impl = static_cast<WindowImpl*>(data);
  if (impl->wm_functions)
    gdk_window_set_functions(gtk_widget_get_window(widget), *impl->wm_functions);
}

// A transparent window gets the screen's visual with an alpha channel (when the screen has one)
// and a page background of no colour, so what the page leaves unpainted shows the desktop.
void make_transparent(GtkWidget* win, WebKitWebView* view) {
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
    gtk_widget_set_visual(win, visual);
  }
  gtk_widget_set_app_paintable(win, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

// An opaque window and its view start in the page's own background colour (its default dark
// palette), so the frames before the page's first paint are not GTK's grey and WebKit's white.
void paint_blank_as_page(GtkWidget* win, WebKitWebView* view) {
  GdkRGBA colour{};
  gdk_rgba_parse(&colour, kPageBackground);
  webkit_web_view_set_background_color(view, &colour);
  const glib::Object<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = std::string("window { background-color: ") + kPageBackground + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

glib::Object<GdkPixbuf> pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  const glib::Object<GInputStream> stream(
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr));
  return glib::Object<GdkPixbuf>(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
}

// The view's settings. The page is one local document of HTML, style sheets, script and a 2D
// canvas: whatever else a browser engine starts or keeps for web content (media, WebGL, WebAudio,
// WebRTC, the back-forward cache, site quirks, spatial navigation) is switched off, so the web
// process neither loads nor initialises it.
WebKitSettings* page_settings(bool software_gl) {
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(
      settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically",
      FALSE, "enable-html5-local-storage", TRUE, "enable-html5-database", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE, "enable-webgl",
      FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-mediasource", FALSE,
      "enable-encrypted-media", FALSE, "enable-media-stream", FALSE, "enable-media-capabilities",
      FALSE, "enable-webrtc", FALSE, "enable-spatial-navigation", FALSE,
      "enable-site-specific-quirks", FALSE, "enable-fullscreen", FALSE, nullptr);
  if (software_gl) {
    // Without a GPU, WebKit's GL compositor runs on Mesa's software rasteriser, whose threads
    // crashed the web process (WebKitGTK 2.50.6, Mesa 22.3 llvmpipe: segfaults in swrast_dri.so on
    // the ThreadedCompositor thread). Non-accelerated mode keeps the compositor off GL; see
    // build() for Skia's own painting threads.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

}  // namespace

std::shared_ptr<WindowImpl> find_window(Core* core, std::string_view label) {
  for (const auto& w : core->windows) {
    if (w->label == label && w->window) return w;
  }
  return nullptr;
}

std::shared_ptr<WindowImpl> window_of_view(Core* core, WebKitWebView* view) {
  for (const auto& w : core->windows) {
    if (w->view == view && w->window) return w;
  }
  return nullptr;
}

void create_window(Core* core, const WindowConfig& wc) {
  auto impl = std::make_shared<WindowImpl>();
  impl->core = core;
  impl->label = wc.label;

  // The view takes its own references to both.
  const glib::Object<WebKitUserContentManager> owned_ucm(webkit_user_content_manager_new());
  const glib::Object<WebKitSettings> owned_settings(page_settings(core->software_gl));
  WebKitUserContentManager* ucm = owned_ucm.get();
  WebKitSettings* settings = owned_settings.get();
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context,
                                   "user-content-manager", ucm, "settings", settings, nullptr));
  impl->view = view;

  webkit_user_content_manager_register_script_message_handler_with_reply(
      ucm, core->config.page.bridge_handler.c_str(), nullptr);
  const std::string signal =
      "script-message-with-reply-received::" + core->config.page.bridge_handler;
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), impl.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), impl.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), impl.get());
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_press), impl.get());
  g_signal_connect(view, "mouse-target-changed", G_CALLBACK(on_mouse_target), impl.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   impl.get());

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl->window = win;
  gtk_window_set_title(GTK_WINDOW(win), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), wc.width, wc.height);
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
  impl->wm_functions = wm_functions(wc);
  g_signal_connect(win, "realize", G_CALLBACK(on_realize), impl.get());
  if (wc.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(win));
  if (wc.transparent) {
    make_transparent(win, view);
  } else {
    paint_blank_as_page(win, view);
  }
  // content_protected (keeping the window out of screenshots and recordings) has no counterpart
  // in GTK 3 or in X11 and Wayland: any client may read the screen there. It is parsed and not
  // applied.
  if (const auto icon = pixbuf_from_png(core->config.window_icon_png)) {
    gtk_window_set_icon(GTK_WINDOW(win), icon.get());
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), impl.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), impl.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), impl.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), impl.get());
  core->windows.push_back(impl);

  std::string url = wc.url;
  if (!url.starts_with("/")) url = "/" + url;
  impl->start_uri = core->config.page.origin() + url;
  webkit_web_view_load_uri(view, impl->start_uri.c_str());
  if (wc.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (wc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
  gtk_widget_show_all(GTK_WIDGET(view));
  if (wc.visible) {
    gtk_widget_show(win);
    if (wc.focus) gtk_window_present(GTK_WINDOW(win));
  }
}

const std::string& Window::label() const {
  return impl_->label;
}

void Window::show() const {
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

void Window::run_script(const std::string& body, ScriptDone done) const {
  if (!impl_->window || impl_->page_stopped) {
    done(false, "the window has no page");
    return;
  }
  auto* heap = new ScriptDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptDone> finish(static_cast<ScriptDone*>(data));
        glib::Error error;
        const glib::Object<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, glib::out(error)));
        if (!value) {
          (*finish)(false, error ? error->message : "the script failed");
          return;
        }
        std::string text = "null";
        if (!jsc_value_is_undefined(value.get())) {
          if (const glib::Chars json(jsc_value_to_json(value.get(), 0)); json) text = json.get();
        }
        (*finish)(true, std::move(text));
      },
      heap);
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  if (auto w = find_window(core_, label)) return Window(w);
  return std::nullopt;
}

}  // namespace shell
