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
  // The same for a payload already written as the compact text of its generic value (valid
  // UTF-8, as page_json_text would write it). A sink that hands payloads on as text overrides it
  // and spares the value; by default the text is parsed back into one.
  virtual void emit_event_text(const std::string& name, std::string payload_text) {
    emit_event(name, nlohmann::json::parse(payload_text));
  }
  // Shows a desktop notification.
  virtual void notify(const notifier::Notification& notification) = 0;
};

}  // namespace zt::poller
