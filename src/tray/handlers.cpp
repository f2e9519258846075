/*
 * Dispatches tray menu choices and icon clicks: bringing the main window forward, quitting, or
 * leaving a network in a task on the worker pool through the current client.
 */
#include "tray/handlers.hpp"

#include "tray/tray_model.hpp"
#include "zt/client/zt_client.hpp"

namespace tray {

void show_main(commands::App& app, commands::ShellOps& shell) {
  shell.present_main_window();
  app.apply_poll_mode(true);
}

void handle_tray_menu(commands::App& app, commands::ShellOps& shell, std::string_view item_id) {
  if (item_id == kOpenItemId) {
    show_main(app, shell);
  } else if (item_id == kQuitItemId) {
    shell.exit_app(0);
  } else if (item_id.starts_with(kNetworkItemPrefix)) {
    // Copied out of the view so the spawned task owns its id ("net:abc" gives "abc"); `app` is
    // captured by reference and must outlive the task.
    std::string network_id(item_id.substr(kNetworkItemPrefix.size()));
    shell.spawn(
        [&app, network_id = std::move(network_id)] { leave_network_task(app, network_id); });
  }
}

void leave_network_task(const commands::App& app, const std::string& network_id) {
  const commands::ClientHandle client = app.client_slot->get();
  // With no client at that moment there is nothing to leave.
  if (!client) return;
  (void)client->leave_network(network_id);
}

bool is_show_click(const TrayIconEvent& event) {
  return event.type == TrayIconEvent::Type::click && event.button == TrayIconEvent::Button::left &&
         event.state == TrayIconEvent::ButtonState::up;
}

void handle_tray_click(commands::App& app, commands::ShellOps& shell, const TrayIconEvent& event) {
  if (is_show_click(event)) show_main(app, shell);
}

}  // namespace tray
