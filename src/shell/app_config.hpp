#pragma once
// The application configuration: identity, the window records, the content security policy and the
// permission set. It is compiled into the program (config/app.json) and parsed once at start-up.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace shell {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  // Parsed only: GTK 3, X11 and Wayland have no way to keep a window out of screen captures.
  bool content_protected = false;
  bool skip_taskbar = false;

  bool operator==(const WindowConfig&) const = default;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  bool operator==(const CspDirective&) const = default;
};

struct Permissions {
  std::vector<std::string> windows;  // labels the grant applies to
  bool remote = false;               // whether any remote origin is covered (never)
  std::vector<std::string> grant;
  std::vector<std::string> deny;
};

// The names by which the page and the shell find each other; the application chooses them.
struct PageNames {
  std::string scheme;          // scheme of the embedded files, served at <scheme>://localhost
  std::string bridge_handler;  // the page calls window.webkit.messageHandlers.<bridge_handler>
  std::string event_function;  // global function evaluated in every page for every event

  // The origin of the embedded files: "<scheme>://localhost".
  std::string origin() const { return scheme + "://localhost"; }
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string program_name;
  std::string description;
  std::vector<std::string> authors;
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;
  Permissions permissions;
  PageNames page;
  AssetTable assets;                 // embedded interface files
  std::string_view window_icon_png;  // default window icon
};

// Parses the configuration text; the error names what is wrong.
std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text);

// The policy as sent with every response: directives joined by "; ", each directive's sources
// by " ", with the script hashes appended to "script-src".
std::string csp_text(const std::vector<CspDirective>& csp,
                     const std::vector<std::string>& script_hashes);

// Name of the session-bus object path for a bus name: "/" + name, '.' -> '/', '-' -> '_'.
std::string bus_object_path(std::string_view bus_name);

}  // namespace shell
