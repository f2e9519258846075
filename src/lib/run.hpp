#pragma once
// Start-up and wiring: the shared objects, their registration with the shell, the setup step, the
// window-event and second-launch handlers.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/app.hpp"
#include "shell/shell.hpp"
#include "zt/poller/poller.hpp"

namespace quellmar {

inline constexpr int kFatalStatus = 101;

// Builds everything, hands over to the event loop and never returns. `after_setup` (the test
// build's extra) runs on the interface thread right after the setup step.
[[noreturn]] void run(std::function<void(shell::AppHandle)> after_setup = {});

// Once, on the interface thread, after window "main" exists: tray, start hidden, notification
// switches, and the poller with a ShellSink. `poll_rx` is the receiving end of the interval
// channel.
void setup_app(shell::AppHandle app, zt::poller::IntervalReceiver poll_rx);

// The window operation the handler needs (hiding the window that got the event).
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void hide() = 0;
};

// Close request: with tray icon "main" existing, hide the window, keep it open and switch to the
// hidden interval; without it, let the window close. Focus gained: the visible interval.
void handle_window_event(commands::App& app, bool tray_icon_exists, WindowOps& window,
                         shell::WindowEvent& event);
// The same, wired to the shell.
void handle_window_event(shell::AppHandle app, shell::Window& window, shell::WindowEvent& event);

// Brings window "main" forward and switches to the visible interval; arguments are ignored.
void handle_second_instance(shell::AppHandle app, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace quellmar
