/*
 * Tests three parts of the state layer. state::diff reports which of status, networks and peers
 * differ between two snapshots, always in that order. AppState holds the UI snapshot and its JSON,
 * the connection state, notification preferences, a primed flag and per-key rate limiting timed by
 * an injected clock. latest_channel passes only the newest value from a sender to a receiver,
 * which can arm a one-shot waker for the next send. The node, net and peer helpers build minimal
 * model records, so each case differs from another in one field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "notifier/notification.hpp"
#include "state/app_state.hpp"
#include "state/latest_channel.hpp"
#include "zt/models/models.hpp"

namespace {

using namespace std::chrono_literals;
using state::ChangeKind;
using state::Snapshot;
using zt::models::Network;
using zt::models::NodeStatus;
using zt::models::Peer;

// Address and version are fixed so that two calls compare equal, and only `online` varies.
NodeStatus node(bool online = true) {
  NodeStatus s;
  s.address = "a1b2c3d4e5";
  s.online = online;
  s.version = "1.14.2";
  return s;
}

Network net(std::string id) {
  Network n;
  n.id = std::move(id);
  n.status = "OK";
  return n;
}

Peer peer(std::string address, std::int64_t latency = 10) {
  Peer p;
  p.address = std::move(address);
  p.role = zt::models::PeerRole::leaf;
  p.latency = latency;
  return p;
}

TEST(Diff, ReportsChangedPartsInFixedOrder) {
  const Snapshot initial;
  // The braces fill status, networks and peers in that order. Here the networks are empty, as they
  // are in the initial snapshot.
  const Snapshot first{node(), {}, {peer("p1"), peer("p2")}};
  Snapshot identity_changed = first;
  identity_changed.status->publicIdentity = "a1b2c3d4e5:0:abcd";
  const Snapshot two_nets{node(), {net("1111111111111111"), net("2222222222222222")}, {}};
  const Snapshot swapped{node(), {net("2222222222222222"), net("1111111111111111")}, {}};
  Snapshot latency_changed = first;
  latency_changed.peers[1].latency = 11;
  const Snapshot all_changed{node(false), {net("1111111111111111")}, {peer("p9")}};

  struct Case {
    const char* name;
    Snapshot before, after;
    std::vector<ChangeKind> want;
  };
  // "Initial to first result" reports no Networks change because both snapshots have empty network
  // lists. "Same networks swapped" shows that a reorder counts as a change.
  const Case cases[] = {
      {"same snapshot", first, first, {}},
      {"two initial snapshots", initial, initial, {}},
      {"initial to first result", initial, first, {ChangeKind::Status, ChangeKind::Peers}},
      {"status lost", first, Snapshot{std::nullopt, {}, first.peers}, {ChangeKind::Status}},
      {"public identity only", first, identity_changed, {ChangeKind::Status}},
      {"same networks swapped", two_nets, swapped, {ChangeKind::Networks}},
      {"identical network lists", two_nets, two_nets, {}},
      {"one latency", first, latency_changed, {ChangeKind::Peers}},
      {"everything",
       first,
       all_changed,
       {ChangeKind::Status, ChangeKind::Networks, ChangeKind::Peers}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state::diff(c.before, c.after), c.want) << c.name;
  }
}

// Value-initialised to steady_clock's epoch. AppState reads it through a lambda capturing by
// reference, so moving `now` moves AppState's time.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
};

// A key is accepted when it has no accepted start or its last accepted start is at least 30 s old.
// The 29999 ms call is refused and the 30000 ms call is accepted. Keys do not affect each other:
// left:1 at 45 s is 35 s past its start at 10 s, so it is accepted.
TEST(RateOk, ThirtySecondCooldownPerKey) {
  FakeClock clock;
  state::AppState app([&clock] { return clock.now; });
  const auto start = clock.now;
  struct Step {
    std::chrono::milliseconds at;
    const char* key;
    bool want;
  };
  // The refused call at 10 s does not extend the cooldown; the one at 30 s records a new start.
  const Step steps[] = {
      {0ms, "joined:1", true},      {10000ms, "joined:1", false}, {10000ms, "left:1", true},
      {29999ms, "joined:1", false}, {30000ms, "joined:1", true},  {45000ms, "joined:1", false},
      {45000ms, "left:1", true},
  };
  for (const auto& s : steps) {
    // Each step sets an absolute offset from the start, not an increment.
    clock.now = start + s.at;
    EXPECT_EQ(app.rate_ok(s.key), s.want) << s.key << " at " << s.at.count() << " ms";
  }
}

// The first accepted call stamps "k" at 100 s. The clock then reads 50 s, earlier than the stamp.
TEST(RateOk, EntryFromTheFutureCountsAsFresh) {
  FakeClock clock;
  clock.now += 100s;
  state::AppState app([&clock] { return clock.now; });
  EXPECT_TRUE(app.rate_ok("k"));
  clock.now -= 50s;  // clock went backwards: age is taken as zero
  EXPECT_FALSE(app.rate_ok("k"));
}

// Keys that change every cycle must not pile up: the map keeps about what is in its window.
TEST(RateOk, ExpiredKeysAreForgotten) {
  FakeClock clock;
  state::AppState app([&clock] { return clock.now; });
  std::size_t most = 0;
  for (int second = 0; second < 300; ++second) {
    clock.now += 1s;
    for (int i = 0; i < 100; ++i) {
      EXPECT_TRUE(app.rate_ok("joined:" + std::to_string(second) + ":" + std::to_string(i)));
    }
    // The key count is sampled after each second's hundred fresh keys.
    most = std::max(most, app.rate_keys());
  }
  // 30 s of 100 new keys a second are in their window at any time.
  EXPECT_LE(most, 2u * 30u * 100u + 200u);
  // Keys still in their 30 s window must stay stored, or they could be accepted again early. By
  // second 30 there are 3000 unexpired keys, hence the lower bound.
  EXPECT_GE(most, 30u * 100u);
}

// A fresh AppState has no status, empty lists, a notConfigured connection and no lastOkMs. Its
// JSON keeps the field order status, networks, peers, conn, lastOkMs.
TEST(AppState, InitialUiSnapshotAndJson) {
  state::AppState app;
  const auto ui = app.ui_snapshot();
  EXPECT_FALSE(ui.status);
  EXPECT_TRUE(ui.networks.empty());
  EXPECT_TRUE(ui.peers.empty());
  EXPECT_EQ(ui.conn, state::ConnState::notConfigured);
  EXPECT_FALSE(ui.lastOkMs);
  EXPECT_EQ(ui.to_json(),
            R"({"status":null,"networks":[],"peers":[],"conn":{"kind":"notConfigured"},)"
            R"("lastOkMs":null})");
}

TEST(AppState, UiSnapshotCarriesStoredParts) {
  state::AppState app;
  const Snapshot snap{node(), {net("1111111111111111")}, {peer("p1")}};
  // The first store is compared against a default Snapshot. All three parts therefore change, and
  // the returned previous value is that default.
  const auto stored = app.store_snapshot(snap);
  EXPECT_EQ(stored.previous, Snapshot{});
  EXPECT_EQ(stored.changes,
            (std::vector{ChangeKind::Status, ChangeKind::Networks, ChangeKind::Peers}));
  app.set_last_ok_ms(1765000000123);
  // exchange_conn returns true only when the stored state actually changes, so repeating ok gives
  // false.
  EXPECT_TRUE(app.exchange_conn(state::ConnState::ok));
  EXPECT_FALSE(app.exchange_conn(state::ConnState::ok));

  const auto ui = app.ui_snapshot();
  EXPECT_EQ(ui.status, snap.status);
  EXPECT_EQ(ui.networks, snap.networks);
  EXPECT_EQ(ui.peers, snap.peers);
  const std::string json = ui.to_json();
  // The connection is serialised as an object with a "kind" field, and lastOkMs as a plain
  // integer.
  const std::string want_tail = R"(,"conn":{"kind":"ok"},"lastOkMs":1765000000123})";
  ASSERT_GE(json.size(), want_tail.size());
  EXPECT_EQ(json.substr(json.size() - want_tail.size()), want_tail);
  // rfind with position 0 can only match at the start, so this checks a prefix.
  EXPECT_EQ(json.rfind(R"({"status":{"address":"a1b2c3d4e5","online":true,)", 0), 0u) << json;
  EXPECT_EQ(nlohmann::json::parse(json)["networks"][0]["id"], "1111111111111111");
}

TEST(AppState, ConnStateForms) {
  const std::pair<state::ConnState, const char*> rows[] = {
      {state::ConnState::ok, "ok"},
      {state::ConnState::serviceDown, "serviceDown"},
      {state::ConnState::authFailed, "authFailed"},
      {state::ConnState::notConfigured, "notConfigured"},
  };
  for (const auto& [conn, name] : rows) {
    // Each state's JSON is an object whose "kind" is the enumerator's name.
    EXPECT_EQ(state::conn_value(conn).dump(), std::string(R"({"kind":")") + name + "\"}");
  }
}

TEST(AppState, PrefsAndPrimed) {
  state::AppState app;
  EXPECT_EQ(app.notif_prefs(), notifier::NotificationPrefs{});
  notifier::NotificationPrefs prefs;
  prefs.relayWarnings = false;
  prefs.ipAddressChanged = false;
  app.set_notif_prefs(prefs);
  EXPECT_EQ(app.notif_prefs(), prefs);

  // mark_primed returns the earlier flag: false on the first call and true after it.
  EXPECT_FALSE(app.mark_primed());
  EXPECT_TRUE(app.mark_primed());
}

// The channel starts with an initial value that already counts as seen. mark_seen returns whether
// an unseen value was waiting and marks it seen.
TEST(LatestChannel, EverySendIsNewEvenWhenEqual) {
  auto [tx, rx] = state::latest_channel(2000ms);
  EXPECT_FALSE(rx.mark_seen()) << "the initial value counts as seen";
  tx.send(2000ms);
  EXPECT_EQ(rx.peek(), 2000ms);
  EXPECT_TRUE(rx.mark_seen()) << "an equal value is new, and peek does not mark it seen";
  EXPECT_FALSE(rx.mark_seen());
  tx.send(15000ms);
  tx.send(500ms);
  EXPECT_EQ(rx.peek(), 500ms) << "the latest value replaces the earlier one";
}

// The armed waker runs on the first send only; the second send finds no waker. disarm removes an
// armed waker before any send.
TEST(LatestChannel, ArmedWakerFiresOnceOnNextSend) {
  auto [tx, rx] = state::latest_channel(1);
  int woken = 0;
  ASSERT_TRUE(rx.arm([&woken] { ++woken; }));
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(rx.arm([&woken] { ++woken; })) << "an unseen value refuses arming";
  rx.mark_seen();
  ASSERT_TRUE(rx.arm([&woken] { ++woken; }));
  rx.disarm();
  tx.send(4);
  EXPECT_EQ(woken, 1);
}

TEST(LatestChannel, SendFromAnotherThreadWakes) {
  auto [tx, rx] = state::latest_channel(0);
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  ASSERT_TRUE(rx.arm([&] {
    std::lock_guard lock(m);
    woken = true;
    cv.notify_one();
  }));
  // The sender copy runs in another thread, and the waker fires there. That is why `woken` is
  // guarded by the mutex and signalled through the condition variable.
  std::thread sender([tx = tx] mutable { tx.send(7); });
  {
    std::unique_lock lock(m);
    // The long timeout only keeps a lost wake-up from hanging the run forever.
    ASSERT_TRUE(cv.wait_for(lock, 300s, [&] { return woken; }));
  }
  sender.join();
  EXPECT_EQ(rx.peek(), 7);
}

}  // namespace
