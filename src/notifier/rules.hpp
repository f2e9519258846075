// The notification rules: which desktop notifications a change between two snapshots raises.
#pragma once

#include <string>
#include <vector>

#include "notifier/notification.hpp"
#include "state/app_state.hpp"

namespace notifier {

// The notifications the change from `previous` to `next` raises under `prefs`, in rule order.
// Pure: reads only its arguments.
std::vector<Notification> events(const state::Snapshot& previous, const state::Snapshot& next,
                                 const NotificationPrefs& prefs);

// The network's name (its id when the name is empty) with "&", "<" and ">" escaped.
std::string label(const zt::models::Network& network);

}  // namespace notifier
