/*
 * Implements the shared application state: fixed names for connection states, the per-part
 * snapshot diff, the interface JSON text and the locked accessors of AppState. Each field group
 * has its own lock, so readers of one part never wait on writers of another. store_snapshot diffs
 * and replaces under one write lock, so the returned changes always describe exactly the pair that
 * was swapped. rate_ok keeps a key-to-time map that is swept for expired keys only when it grows
 * past a moving threshold.
 */
#include "state/app_state.hpp"

#include <algorithm>

namespace state {

std::string_view conn_name(ConnState conn) {
  switch (conn) {
    case ConnState::ok:
      return "ok";
    case ConnState::serviceDown:
      return "serviceDown";
    case ConnState::authFailed:
      return "authFailed";
    case ConnState::notConfigured:
      return "notConfigured";
  }
  // Reached only for a value outside the four enumerators, which then reads as notConfigured.
  return "notConfigured";
}

nlohmann::json conn_value(ConnState conn) {
  return nlohmann::json{{"kind", std::string(conn_name(conn))}};
}

std::vector<ChangeKind> diff(const Snapshot& old_snap, const Snapshot& new_snap) {
  std::vector<ChangeKind> changes;
  if (old_snap.status != new_snap.status) changes.push_back(ChangeKind::Status);
  if (old_snap.networks != new_snap.networks) changes.push_back(ChangeKind::Networks);
  if (old_snap.peers != new_snap.peers) changes.push_back(ChangeKind::Peers);
  return changes;
}

std::string UiSnapshot::to_json() const {
  std::string out = "{\"status\":";
  out += status ? zt::models::to_json(*status) : std::string("null");
  out += ",\"networks\":";
  out += zt::models::to_json(networks);
  out += ",\"peers\":";
  out += zt::models::to_json(peers);
  out += ",\"conn\":{\"kind\":\"";
  // The names are fixed identifiers without quotes or backslashes, so they go into the JSON text
  // unescaped.
  out += conn_name(conn);
  out += "\"},\"lastOkMs\":";
  out += lastOkMs ? std::to_string(*lastOkMs) : std::string("null");
  out += '}';
  return out;
}

AppState::AppState() : AppState(Clock{}) {}

AppState::AppState(Clock clock) : clock_(std::move(clock)) {
  // An empty clock falls back to the monotonic clock, so clock_ is always callable in rate_ok.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

notifier::NotificationPrefs AppState::notif_prefs() const {
  std::shared_lock lock(prefs_mutex_);
  return prefs_;
}

void AppState::set_notif_prefs(notifier::NotificationPrefs prefs) {
  std::unique_lock lock(prefs_mutex_);
  prefs_ = prefs;
}

bool AppState::rate_ok(std::string_view key) {
  std::lock_guard lock(rate_mutex_);
  const auto now = clock_();
  const auto expired = [now](std::chrono::steady_clock::time_point at) {
    // A stored time later than now, as a test clock stepping back can give, counts as age zero and
    // stays blocked.
    const auto age = at > now ? std::chrono::steady_clock::duration::zero() : now - at;
    return age >= kRateWindow;
  };
  if (rate_.size() >= rate_sweep_at_) {
    std::erase_if(rate_, [&](const auto& entry) { return expired(entry.second); });
    // Example: at 64 keys a sweep keeping 40 sets the next sweep at 80, while keeping 10 gives
    // max(64, 20) = 64.
    rate_sweep_at_ = std::max(kRateSweepMin, 2 * rate_.size());
  }
  const auto found = rate_.find(key);
  if (found == rate_.end()) {
    rate_.emplace(std::string(key), now);
    return true;
  }
  // A blocked attempt leaves the time alone, so the window runs from the last let-through, not the
  // last attempt.
  if (!expired(found->second)) return false;
  found->second = now;
  return true;
}

std::size_t AppState::rate_keys() {
  std::lock_guard lock(rate_mutex_);
  return rate_.size();
}

UiSnapshot AppState::ui_snapshot() const {
  UiSnapshot ui;
  {
    std::shared_lock lock(snapshot_mutex_);
    ui.status = snapshot_.status;
    ui.networks = snapshot_.networks;
    ui.peers = snapshot_.peers;
  }
  {
    std::shared_lock conn_lock(conn_mutex_);
    ui.conn = conn_;
    // The connection lock is still held here, so connection state and success time are read as one
    // pair.
    std::shared_lock ok_lock(last_ok_mutex_);
    ui.lastOkMs = last_ok_ms_;
  }
  return ui;
}

Snapshot AppState::snapshot() const {
  std::shared_lock lock(snapshot_mutex_);
  return snapshot_;
}

AppState::Stored AppState::store_snapshot(const Snapshot& next) {
  std::unique_lock lock(snapshot_mutex_);
  Stored stored;
  stored.changes = diff(snapshot_, next);
  // The old snapshot moves into previous and a copy of next takes its place, both under the write
  // lock held since the diff.
  stored.previous = std::exchange(snapshot_, next);
  return stored;
}

std::optional<std::uint64_t> AppState::last_ok_ms() const {
  std::shared_lock lock(last_ok_mutex_);
  return last_ok_ms_;
}

void AppState::set_last_ok_ms(std::uint64_t ms) {
  std::unique_lock lock(last_ok_mutex_);
  last_ok_ms_ = ms;
}

ConnState AppState::conn() const {
  std::shared_lock lock(conn_mutex_);
  return conn_;
}

bool AppState::exchange_conn(ConnState next) {
  std::unique_lock lock(conn_mutex_);
  if (conn_ == next) return false;
  conn_ = next;
  return true;
}

}  // namespace state
