#pragma once
// Start-up and wiring: the shared objects, their registration with the shell, the setup step, the
// window-event and second-launch handlers.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/app.hpp"
#include "platform/linux_platform.hpp"
#include "shell/shell.hpp"
#include "zt/poller/poller.hpp"

namespace quellmar {

inline constexpr int kFatalStatus = 101;

// What `run` takes from the program that calls it. The shipped program keeps the defaults, the
// real host's; the test build hands its scratch data directory, its stand-in elevation program
// and its page channel.
struct RunParameters {
  // The ZeroTier One service's data directory.
  std::filesystem::path zt_data_dir{platform::linux::LinuxPlatform::kZtDataDir};
  // The programs the platform starts (the elevation program among them).
  platform::linux::LinuxPlatform::Programs programs;
  // Runs on the interface thread right after the setup step, when set.
  std::function<void(shell::AppHandle)> after_setup;
};

// Builds everything, hands over to the event loop and never returns.
[[noreturn]] void run(RunParameters parameters = {});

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
