#pragma once
// The poll loop's outlet over the application shell: events go to every window, the tray is
// refreshed on the interface thread after the events it shows, notifications go to the process's
// bounded notification sender.

#include <string_view>

#include "shell/shell.hpp"
#include "zt/poller/event_sink.hpp"

namespace quellmar {

// Whether the tray is refreshed after the event `name`.
bool refreshes_tray(std::string_view name);

class ShellSink final : public zt::poller::EventSink {
 public:
  explicit ShellSink(shell::AppHandle handle) : handle(handle) {}
  void emit_event_text(const std::string& name, std::string payload_text) override;
  void notify(const notifier::Notification& notification) override;

  shell::AppHandle handle;
};

}  // namespace quellmar
