// The notification rules: which desktop notifications a change between two snapshots raises.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notifier/notification.hpp"
#include "state/app_state.hpp"

namespace notifier {

// The notifications the change from `previous` to `next` raises under `prefs`, in rule order.
// Pure: reads only its arguments.
std::vector<Notification> events(const state::Snapshot& previous, const state::Snapshot& next,
                                 const NotificationPrefs& prefs);

// A text of the service as it goes into a notification body, which notification servers read as
// markup: "&", "<" and ">" escaped (an entity already there is escaped again).
std::string markup_text(std::string_view raw);

// The network's name (its id when the name is empty), escaped by markup_text.
std::string label(const zt::models::Network& network);

}  // namespace notifier
