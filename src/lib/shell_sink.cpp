#include "lib/shell_sink.hpp"

#include "notifier/sender.hpp"
#include "tray/tray_icon.hpp"
#include "zt/poller/poller.hpp"

namespace quellmar {

bool refreshes_tray(std::string_view name) {
  return name == zt::poller::kStatusChanged || name == zt::poller::kServiceStateChanged ||
         name == zt::poller::kNetworksChanged;
}

void ShellSink::emit_event(const std::string& name, nlohmann::json payload) {
  handle.emit(name, payload);  // a name the shell refuses is dropped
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
