#include "zt/poller/poller.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "notifier/rules.hpp"
#include "zt/client/zt_client.hpp"

namespace zt::poller {

namespace {

// Milliseconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Waits until the interval in the channel has passed since now, a new value arrives, or a stop is
// requested. A new value that ends (or coincides with the end of) the wait is marked seen.
asio::awaitable<void> wait_interval(IntervalReceiver& rx, const std::stop_token& stop) {
  const auto executor = co_await asio::this_coro::executor;
  const auto timer = std::make_shared<asio::steady_timer>(executor, rx.peek());
  // Wakers run on other threads; the timer is only touched through the loop's strand.
  auto cancel = [timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); };
  if (!rx.arm(cancel)) {
    rx.mark_seen();
    co_return;
  }
  std::stop_callback on_stop(stop, cancel);
  asio::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  rx.disarm();
  rx.mark_seen();
}

}  // namespace

zt::error::Result<state::Snapshot> poll_once(const zt::client::ZtClient& client) {
  auto status = client.status();
  if (!status) return std::unexpected(std::move(status.error()));
  auto networks = client.networks();
  if (!networks) return std::unexpected(std::move(networks.error()));
  auto peers = client.peers();
  if (!peers) return std::unexpected(std::move(peers.error()));
  return state::Snapshot{std::move(*status), std::move(*networks), std::move(*peers)};
}

void set_conn(state::AppState& app_state, EventSink& sink, state::ConnState next) {
  if (!app_state.exchange_conn(next)) return;
  sink.emit_event_text(kServiceStateChanged, state::conn_value(next).dump());
}

bool poll_cycle(state::AppState& app_state, const state::ClientSlot& slot, EventSink& sink) {
  const auto client = slot.get();
  if (!client) return false;

  auto result = poll_once(*client);
  if (!result) {
    set_conn(app_state, sink,
             result.error().kind() == zt::error::Kind::authFailed ? state::ConnState::authFailed
                                                                  : state::ConnState::serviceDown);
    return true;
  }
  const state::Snapshot& next = *result;

  const auto stored = app_state.store_snapshot(next);
  app_state.set_last_ok_ms(now_ms());

  const auto prefs = app_state.notif_prefs();
  if (app_state.mark_primed()) {
    for (const auto& notification : notifier::events(stored.previous, next, prefs)) {
      if (app_state.rate_ok(notification.key)) sink.notify(notification);
    }
  }

  // The payloads are the text of the records' generic values (keys sorted), written straight
  // from the records: for 1,000 peers the value itself would be some ten thousand allocations,
  // built only to be written out again.
  for (const auto kind : stored.changes) {
    switch (kind) {
      case state::ChangeKind::Status:
        sink.emit_event_text(kStatusChanged,
                             next.status ? zt::models::to_value_text(*next.status) : "null");
        break;
      case state::ChangeKind::Networks:
        sink.emit_event_text(kNetworksChanged, zt::models::to_value_text(next.networks));
        break;
      case state::ChangeKind::Peers:
        sink.emit_event_text(kPeersChanged, zt::models::to_value_text(next.peers));
        break;
    }
  }
  set_conn(app_state, sink, state::ConnState::ok);
  return false;
}

asio::awaitable<void> run_poller(std::shared_ptr<state::AppState> app_state,
                                 std::shared_ptr<const state::ClientSlot> slot,
                                 std::shared_ptr<EventSink> sink, IntervalReceiver poll_rx,
                                 std::stop_token stop, AfterFailure after_failure) {
  while (!stop.stop_requested()) {
    if (poll_cycle(*app_state, *slot, *sink) && after_failure) after_failure();
    if (stop.stop_requested()) break;
    co_await wait_interval(poll_rx, stop);
  }
}

std::future<void> spawn_poller(const asio::any_io_executor& executor,
                               std::shared_ptr<state::AppState> app_state,
                               std::shared_ptr<const state::ClientSlot> slot,
                               std::shared_ptr<EventSink> sink, IntervalReceiver poll_rx,
                               std::stop_token stop, AfterFailure after_failure) {
  return asio::co_spawn(asio::make_strand(executor),
                        run_poller(std::move(app_state), std::move(slot), std::move(sink),
                                   std::move(poll_rx), std::move(stop), std::move(after_failure)),
                        asio::use_future);
}

}  // namespace zt::poller
