// The poll loop's only outlet: named events with a JSON payload, and desktop notifications.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "notifier/notification.hpp"

namespace zt::poller {

// Shared by reference count and callable from any thread; both operations return without waiting
// and report nothing back.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Publishes a named event carrying `payload`.
  virtual void emit_event(const std::string& name, nlohmann::json payload) = 0;
  // Shows a desktop notification.
  virtual void notify(const notifier::Notification& notification) = 0;
};

}  // namespace zt::poller
