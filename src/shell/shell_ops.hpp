#pragma once
// The shell operations the command bodies and tray handlers use, over the GTK shell.

#include "commands/shell_ops.hpp"
#include "shell/shell.hpp"

namespace shell {

class GtkShellOps final : public commands::ShellOps {
 public:
  explicit GtkShellOps(AppHandle app) : app_(app) {}
  void set_tray_enabled(bool enabled) override;
  bool tray_host_available() override;
  void present_main_window() override;
  void exit_app(int status) override;
  void spawn(std::function<void()> task) override;

 private:
  AppHandle app_;
};

}  // namespace shell
