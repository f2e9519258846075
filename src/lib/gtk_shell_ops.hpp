#pragma once
// The shell operations the command bodies and tray handlers use, over the GTK shell.

#include "commands/shell_ops.hpp"
#include "shell/shell.hpp"

namespace quellmar {

class GtkShellOps final : public commands::ShellOps {
 public:
  explicit GtkShellOps(shell::AppHandle app) : app_(app) {}
  void set_tray_enabled(bool enabled) override;
  bool tray_host_available() override;
  void present_main_window() override;
  void exit_app(int status) override;
  void spawn(std::function<void()> task) override;

 private:
  shell::AppHandle app_;
};

// The one instance of the process, made at the first call (there is one application per process;
// task commands and the tray's handlers keep using it until the process ends).
GtkShellOps& process_shell_ops(shell::AppHandle app);

}  // namespace quellmar
