#include "lib/shell_sink.hpp"

#include <system_error>
#include <thread>

#include "notifier/send.hpp"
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
  std::string title = notification.title;
  std::string body = notification.body;
  try {
    std::thread([title = std::move(title), body = std::move(body)] {
      notifier::send(title, body);
    }).detach();
  } catch (const std::system_error&) {
    // no thread for this notification: it is dropped
  }
}

}  // namespace quellmar
