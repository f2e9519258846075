/*
 * Parses the configuration's JSON text into an AppConfig with nlohmann::json and builds two
 * derived strings from parsed values. Required keys are read with at() and optional ones with
 * take, which leaves the struct's default in place when a key is absent. Any JSON failure, whether
 * bad syntax, a missing required key or a value of the wrong type, is caught once in
 * parse_app_config and returned as the error text. csp_text and bus_object_path only build strings
 * and never fail.
 */
#include "shell/app_config.hpp"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

// An absent key keeps the field's default, but a present key of the wrong type throws
// json::exception, which parse_app_config turns into its error.
template <typename T>
void take(const json& obj, const char* key, T& out) {
  if (const auto it = obj.find(key); it != obj.end()) out = it->get<T>();
}

WindowConfig parse_window(const json& w) {
  WindowConfig c;
  c.label = w.at("label").get<std::string>();
  take(w, "create", c.create);
  c.url = w.at("url").get<std::string>();
  take(w, "title", c.title);
  take(w, "width", c.width);
  take(w, "height", c.height);
  take(w, "minWidth", c.min_width);
  take(w, "minHeight", c.min_height);
  take(w, "center", c.center);
  take(w, "resizable", c.resizable);
  take(w, "maximizable", c.maximizable);
  take(w, "minimizable", c.minimizable);
  take(w, "closable", c.closable);
  take(w, "decorations", c.decorations);
  take(w, "visible", c.visible);
  take(w, "focus", c.focus);
  take(w, "fullscreen", c.fullscreen);
  take(w, "maximized", c.maximized);
  take(w, "transparent", c.transparent);
  take(w, "alwaysOnTop", c.always_on_top);
  take(w, "alwaysOnBottom", c.always_on_bottom);
  take(w, "visibleOnAllWorkspaces", c.visible_on_all_workspaces);
  take(w, "contentProtected", c.content_protected);
  take(w, "skipTaskbar", c.skip_taskbar);
  return c;
}

}  // namespace

std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text) {
  try {
    const auto j = json::parse(json_text);
    AppConfig c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    c.program_name = j.at("programName").get<std::string>();
    take(j, "description", c.description);
    take(j, "authors", c.authors);
    // Both "windows" and "csp" must be present; each csp entry is a two-element array such as
    // ["script-src", ["'self'"]].
    for (const auto& w : j.at("windows")) c.windows.push_back(parse_window(w));
    for (const auto& d : j.at("csp")) {
      c.csp.push_back({d.at(0).get<std::string>(), d.at(1).get<std::vector<std::string>>()});
    }
    // The "permissions" object itself is required, while each of its four keys is optional.
    const auto& p = j.at("permissions");
    take(p, "windows", c.permissions.windows);
    take(p, "remote", c.permissions.remote);
    take(p, "grant", c.permissions.grant);
    take(p, "deny", c.permissions.deny);
    // An empty "identifier" or an empty "windows" array parses without a JSON error, so it is
    // rejected here instead.
    if (c.identifier.empty() || c.windows.empty())
      return std::unexpected("no identifier or no window");
    return c;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string csp_text(const std::vector<CspDirective>& csp,
                     const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& d : csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
    // Hashes go only to a directive named exactly "script-src" and are dropped when there is none;
    // {"script-src", {"'self'"}} with hash h gives "script-src 'self' h".
    if (d.name == "script-src") {
      for (const auto& h : script_hashes) out += " " + h;
    }
  }
  return out;
}

std::string bus_object_path(std::string_view bus_name) {
  std::string path = "/";
  // For example, "a.b-c" becomes "/a/b_c".
  for (const char ch : bus_name) path += ch == '.' ? '/' : ch == '-' ? '_' : ch;
  return path;
}

}  // namespace shell
