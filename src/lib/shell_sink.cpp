#include "lib/shell_sink.hpp"

#include "notifier/sender.hpp"
#include "tray/tray_icon.hpp"
#include "zt/poller/poller.hpp"

namespace quellmar {

bool refreshes_tray(std::string_view name) {
  return name == zt::poller::kStatusChanged || name == zt::poller::kServiceStateChanged ||
         name == zt::poller::kNetworksChanged;
}

void ShellSink::emit_event_text(const std::string& name, std::string payload_text) {
  handle.emit_text(name, std::move(payload_text));  // a name the shell refuses is dropped
  if (refreshes_tray(name)) {
    const auto h = handle;
    h.post([h] { tray::refresh(h); });
  }
}

void ShellSink::notify(const notifier::Notification& notification) {
  // A notification that finds the sender's queue full is dropped, like one whose send failed.
  notifier::desktop_sender().submit(
      notifier::Notification{notification.title, notification.body, {}});
}

}  // namespace quellmar
