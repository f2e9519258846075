// The poll loop: one long-running task on the asynchronous run time that keeps AppState current,
// raises notifications, publishes change events and tracks the connection state, then waits for
// the interval in the poll-interval channel or for a new interval.
#pragma once

// A standard header comes before Asio's: Asio picks its allocation functions from the standard
// library's configuration macros, and every translation unit must pick the same ones.
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "state/app_state.hpp"
#include "state/client_slot.hpp"
#include "zt/error/zt_error.hpp"
#include "zt/poller/event_sink.hpp"
#include "zt/poller/interval_channel.hpp"

namespace zt::client {
class ZtClient;
}

namespace zt::poller {

// Event names.
inline constexpr const char* kStatusChanged = "status-changed";
inline constexpr const char* kNetworksChanged = "networks-changed";
inline constexpr const char* kPeersChanged = "peers-changed";
inline constexpr const char* kServiceStateChanged = "service-state-changed";
// Every event the loop publishes (the page subscribes to each).
inline constexpr std::array kEvents{
    std::string_view(kStatusChanged), std::string_view(kNetworksChanged),
    std::string_view(kPeersChanged), std::string_view(kServiceStateChanged)};

// The three requests of one cycle: status, networks, peers; the first failure ends them.
zt::error::Result<state::Snapshot> poll_once(const zt::client::ZtClient& client);

// Stores `next` and, when it differs from the stored state, publishes "service-state-changed"
// after releasing the lock.
void set_conn(state::AppState& app_state, EventSink& sink, state::ConnState next);

// One cycle without the wait: take the client, poll, store, notify, publish. True when the cycle
// had a client and one of its requests failed.
bool poll_cycle(state::AppState& app_state, const state::ClientSlot& slot, EventSink& sink);

// Run by the loop after each failed cycle, before its wait (the application checks there whether
// the service moved to another port). May replace the client in the slot.
using AfterFailure = std::function<void()>;

// The loop. Never ends unless `stop` is requested (tests); a stop request also ends a wait at once.
// Must run on a serialising executor (a strand), which `spawn_poller` provides.
asio::awaitable<void> run_poller(std::shared_ptr<state::AppState> app_state,
                                 std::shared_ptr<const state::ClientSlot> slot,
                                 std::shared_ptr<EventSink> sink, IntervalReceiver poll_rx,
                                 std::stop_token stop = {}, AfterFailure after_failure = {});

// Starts `run_poller` as a detached task on a new strand of `executor`; the first cycle starts at
// once. The future becomes ready when the loop has ended (only after a stop request).
std::future<void> spawn_poller(const asio::any_io_executor& executor,
                               std::shared_ptr<state::AppState> app_state,
                               std::shared_ptr<const state::ClientSlot> slot,
                               std::shared_ptr<EventSink> sink, IntervalReceiver poll_rx,
                               std::stop_token stop = {}, AfterFailure after_failure = {});

}  // namespace zt::poller
