// What the tray's menu items and icon clicks do. The window and exit operations go through the
// shell's interface; the tray icon itself (creation, menu, tooltip, image) belongs to the shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "commands/shell_ops.hpp"

namespace tray {

// Shows, unminimises and focuses window "main" (when it exists), then switches the poller to the
// visible interval. Callable from any thread.
void show_main(commands::App& app, commands::ShellOps& shell);

// "open" shows the window, "quit" ends the application with status 0, "net:<id>" starts the
// leave-network task on the worker pool for <id> and returns at once; every other id is ignored.
void handle_tray_menu(commands::App& app, commands::ShellOps& shell, std::string_view item_id);

// The body of the tray's leave-network task: leaves `network_id` through the current client, if
// there is one. Every outcome is dropped; the menu changes with the poller's next cycle.
void leave_network_task(const commands::App& app, const std::string& network_id);

// One event of the tray icon. The indicator library reports no clicks of its own: activating its
// icon chooses the menu entry marked to stand for it ("open"), so this path serves hosts that do.
struct TrayIconEvent {
  enum class Type : std::uint8_t { click, doubleClick, enter, move, leave };
  enum class Button : std::uint8_t { left, right, middle, other };
  enum class ButtonState : std::uint8_t { down, up };

  Type type = Type::click;
  Button button = Button::left;
  ButtonState state = ButtonState::up;
};

// Only a click with the left button, reported on release, brings the window forward.
bool is_show_click(const TrayIconEvent& event);

// Calls show_main when `is_show_click`; every other icon event is ignored.
void handle_tray_click(commands::App& app, commands::ShellOps& shell, const TrayIconEvent& event);

}  // namespace tray
