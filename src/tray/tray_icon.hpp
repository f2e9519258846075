#pragma once
// The window side of the tray: the icon "main" in the shell's tray registry, its menu, tooltip and
// image rebuilt from the current state, and bringing window "main" forward.

#include <array>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/shell_ops.hpp"
#include "glib/owned.hpp"
#include "shell/shell.hpp"
#include "tray/tray_model.hpp"

namespace tray {

using DecodedIcon = glib::Object<GdkPixbuf>;

// The three built-in PNG images, indexed by TrayIconKind; installed once at start-up.
void set_builtin_icons(std::array<std::string_view, 3> pngs);

// Decodes the built-in image of `kind`. A decoding failure is fatal ("embedded tray icon decodes").
DecodedIcon icon_for(TrayIconKind kind);

// Name under which the image of `kind` is handed to the indicator.
std::string icon_name(TrayIconKind kind);

// Creates the icon "main" with the Offline image and the menu handler, which acts through `ops`
// (it must live as long as the process); no menu and no tooltip until `refresh`. The error is the
// shell's.
std::expected<void, std::string> init_icon(shell::AppHandle app, commands::ShellOps& ops);

// Rebuilds menu, tooltip and image of icon "main" from the current UiSnapshot; errors dropped.
void refresh(shell::AppHandle app);

// Shows or hides an existing icon; creates (see init_icon) and fills it when absent and `enabled`.
void set_enabled(shell::AppHandle app, commands::ShellOps& ops, bool enabled);

// Menu entries of a model as the shell builds them; "open" also stands for the icon itself.
std::vector<shell::MenuItem> menu_items(const TrayModel& model);

}  // namespace tray
