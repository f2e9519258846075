// The records of desktop notifications: one notification and the user's seven switches.
#pragma once

#include <string>

namespace notifier {

// One desktop notification: summary line, text, and the rate-limit key (never shown).
struct Notification {
  std::string title;
  std::string body;
  std::string key;

  bool operator==(const Notification&) const = default;
};

// The user's notification switches, all on by default; declaration order is the JSON key order.
struct NotificationPrefs {
  bool enabled = true;
  bool nodeUpDown = true;
  bool networkJoinedLeft = true;
  bool accessDenied = true;
  bool relayWarnings = true;
  bool networkSettingsChanged = true;
  bool ipAddressChanged = true;

  bool operator==(const NotificationPrefs&) const = default;
};

}  // namespace notifier
