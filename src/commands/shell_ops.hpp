// The few operations of the application shell that command bodies and the tray handlers need.
// The shell implements this once over GTK; tests use a fake, so every body runs without a window.
#pragma once

#include <functional>

namespace commands {

class ShellOps {
 public:
  virtual ~ShellOps() = default;

  // Shows, creates or hides the tray icon "main" (tray::set_enabled with the application handle).
  // Interface thread only. Reports nothing.
  virtual void set_tray_enabled(bool enabled) = 0;

  // Whether a tray host runs on the desktop (tray::host_available). Interface thread; blocks for
  // one session-bus exchange.
  virtual bool tray_host_available() = 0;

  // Shows, unminimises and focuses window "main", in that order, each failure dropped; does
  // nothing when the window does not exist. Callable from any thread: the window operations are
  // posted to the interface thread.
  virtual void present_main_window() = 0;

  // Ends the application with `status` (the event loop ends and the process exits).
  virtual void exit_app(int status) = 0;

  // Runs `task` on a worker thread of the asynchronous run time and returns at once; never runs it
  // on the calling thread.
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace commands
