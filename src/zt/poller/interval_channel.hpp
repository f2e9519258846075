// The poll-interval channel: a latest-value channel of one duration. The application object keeps
// the sending end; the poll loop reads the current value for every wait, and every send (even of
// an unchanged value) ends its current or next wait.
#pragma once

#include <chrono>
#include <utility>

#include "state/latest_channel.hpp"

namespace zt::poller {

using IntervalSender = state::LatestSender<std::chrono::milliseconds>;
using IntervalReceiver = state::LatestReceiver<std::chrono::milliseconds>;

// Start-up creates the channel with 2 seconds; that value counts as already seen by the loop.
inline std::pair<IntervalSender, IntervalReceiver> interval_channel(
    std::chrono::milliseconds initial = std::chrono::milliseconds{2000}) {
  return state::latest_channel(initial);
}

}  // namespace zt::poller
