// The shared application state: the last successful poll, its time, the notification switches in
// force, the notification rate limit, the connection state and the first-success flag, each part
// behind its own lock. Also the change detection between two snapshots.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notifier/notification.hpp"
#include "zt/models/models.hpp"

namespace state {

// The result of one successful poll cycle.
struct Snapshot {
  std::optional<zt::models::NodeStatus> status;
  std::vector<zt::models::Network> networks;
  std::vector<zt::models::Peer> peers;

  bool operator==(const Snapshot&) const = default;
};

// What the last poll cycle found.
enum class ConnState : std::uint8_t { ok = 0, serviceDown = 1, authFailed = 2, notConfigured = 3 };

std::string_view conn_name(ConnState conn);
// {"kind": name}
nlohmann::json conn_value(ConnState conn);

// One part of a snapshot that differs between two snapshots.
enum class ChangeKind : std::uint8_t { Status = 0, Networks = 1, Peers = 2 };

// The kinds that differ between `old_snap` and `new_snap`, in the order Status, Networks, Peers.
std::vector<ChangeKind> diff(const Snapshot& old_snap, const Snapshot& new_snap);

// The copy handed to the interface and the tray.
struct UiSnapshot {
  std::optional<zt::models::NodeStatus> status;
  std::vector<zt::models::Network> networks;
  std::vector<zt::models::Peer> peers;
  ConnState conn = ConnState::notConfigured;
  std::optional<std::uint64_t> lastOkMs;

  bool operator==(const UiSnapshot&) const = default;

  // Compact JSON text, keys status, networks, peers, conn, lastOkMs; records in declaration order.
  std::string to_json() const;
};

class AppState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // How long a notification key stays blocked after it was let through.
  static constexpr std::chrono::seconds kRateWindow{30};

  AppState();
  // `clock` replaces the monotonic clock of the rate limit (tests).
  explicit AppState(Clock clock);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Notification switches in force.
  notifier::NotificationPrefs notif_prefs() const;
  void set_notif_prefs(notifier::NotificationPrefs prefs);

  // Per-key cooldown: true lets a notification with `key` through and records it.
  bool rate_ok(std::string_view key);
  // How many keys the rate limit holds (expired ones not yet forgotten included).
  std::size_t rate_keys();

  // Snapshot, connection state and success time. Holds `conn` then `last_ok_ms` together.
  UiSnapshot ui_snapshot() const;

  // --- Parts worked on by the poll loop ---

  // A copy of the stored snapshot.
  Snapshot snapshot() const;

  struct Stored {
    Snapshot previous;
    std::vector<ChangeKind> changes;
  };
  // Under the snapshot write lock: keeps a copy of the stored snapshot, diffs it against `next`,
  // stores a copy of `next`.
  Stored store_snapshot(const Snapshot& next);

  std::optional<std::uint64_t> last_ok_ms() const;
  void set_last_ok_ms(std::uint64_t ms);

  ConnState conn() const;
  // Stores `next` and returns true when it differs from the stored state; otherwise changes
  // nothing and returns false.
  bool exchange_conn(ConnState next);

  // Sets the first-success flag; returns its previous value.
  bool mark_primed() { return primed_.exchange(true); }

 private:
  mutable std::shared_mutex last_ok_mutex_;
  std::optional<std::uint64_t> last_ok_ms_;

  mutable std::shared_mutex snapshot_mutex_;
  Snapshot snapshot_;

  mutable std::shared_mutex prefs_mutex_;
  notifier::NotificationPrefs prefs_;

  std::mutex rate_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> rate_;
  // The size at which the next sweep of expired keys runs: twice what the last sweep kept, so the
  // sweeps cost a constant per key and the map holds at most about twice the keys in their window.
  std::size_t rate_sweep_at_ = kRateSweepMin;
  static constexpr std::size_t kRateSweepMin = 64;
  Clock clock_;

  mutable std::shared_mutex conn_mutex_;
  ConnState conn_ = ConnState::notConfigured;

  std::atomic<bool> primed_{false};
};

}  // namespace state
