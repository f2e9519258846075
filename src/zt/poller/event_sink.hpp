// The poll loop's only outlet: named events with a JSON payload, and desktop notifications.
#pragma once

#include <string>

#include "notifier/notification.hpp"

namespace zt::poller {

// Shared by reference count and callable from any thread; both operations return without waiting
// and report nothing back.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Publishes a named event whose payload is `payload_text`: the compact text of its generic value
  // (valid UTF-8, as page_json_text writes it), handed on as it is.
  virtual void emit_event_text(const std::string& name, std::string payload_text) = 0;
  // Shows a desktop notification.
  virtual void notify(const notifier::Notification& notification) = 0;
};

}  // namespace zt::poller
