/*
 * Carries out the shell operations for commands and tray handlers on one application handle.
 * Window work is routed to the interface thread.
 */
#include "lib/gtk_shell_ops.hpp"

#include "tray/host.hpp"
#include "tray/tray_icon.hpp"

namespace quellmar {

void GtkShellOps::set_tray_enabled(bool enabled) {
  tray::set_enabled(app_, *this, enabled);
}

bool GtkShellOps::tray_host_available() {
  return tray::host_available();
}

void GtkShellOps::present_main_window() {
  const auto app = app_;
  // The lambda holds its own copy of the handle, so a posted run does not depend on this object. A
  // missing "main" window makes it do nothing.
  const auto bring_forward = [app] {
    if (auto w = app.window("main")) {
      w->show();
      w->unminimize();
      w->set_focus();
    }
  };
  if (app.on_ui_thread()) {
    bring_forward();
  } else {
    app.post(bring_forward);
  }
}

void GtkShellOps::exit_app(int status) {
  app_.exit(status);
}

void GtkShellOps::spawn(std::function<void()> task) {
  app_.spawn(std::move(task));
}

GtkShellOps& process_shell_ops(shell::AppHandle app) {
  // The handle is used only on the first call; later calls get the same instance whatever `app`
  // they pass.
  static GtkShellOps* ops = new GtkShellOps(app);  // never destroyed: tasks may outlive main
  return *ops;
}

}  // namespace quellmar
