/*
 * Tests the polling loop end to end. A fake service answers /status, /network and /peer. A
 * PollerHarness runs the loop on a two-thread pool, fed by an interval channel and a stop token. A
 * RecordingSink keeps every event and notification in the order the loop sends them. Each test
 * sets the replies, starts the loop, waits until the sink or the fake has seen enough, stops, and
 * then checks the recorded sequence, the shared AppState snapshot and the request log. The timing
 * tests read the receive times the fake records for each request.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "fakes/fake_zt_api.hpp"
#include "notifier/notification.hpp"
#include "state/app_state.hpp"
#include "state/client_slot.hpp"
#include "support/loopback.hpp"
#include "zt/client/zt_client.hpp"
#include "zt/poller/event_sink.hpp"
#include "zt/poller/interval_channel.hpp"
#include "zt/poller/poller.hpp"

namespace {

using namespace std::chrono_literals;

// How long a test waits for something it expects; far beyond what it takes on a busy machine, and
// shorter than the 60 s interval the tests use to tell "waited" from "did not wait".
constexpr std::chrono::milliseconds kPatience = 30s;
using state::ConnState;

// The clock and planetWorldId keys are absent from the published status payload, which keeps only
// the record's keys.
const std::string kStatus =
    R"({"address":"a1b2c3d4e5","online":true,"version":"1.14.2","tcpFallbackActive":false,)"
    R"("publicIdentity":"a1b2c3d4e5:0:abcd","clock":1765000000000,"planetWorldId":149604618})";
// The two networks differ in id and name: the name shows up in the join and leave notification
// text, the id in the notification key.
const std::string kNetA =
    R"({"id":"aaaaaaaaaaaaaaaa","name":"office","status":"OK","type":"PRIVATE","mtu":2800,)"
    R"("assignedAddresses":["10.0.0.2/24"],"routes":[],"allowManaged":true,)"
    R"("allowGlobal":false,"allowDefault":false,"allowDNS":false})";
const std::string kNetB =
    R"({"id":"bbbbbbbbbbbbbbbb","name":"lab","status":"OK","type":"PRIVATE","mtu":2800,)"
    R"("assignedAddresses":[],"routes":[],"allowManaged":true,)"
    R"("allowGlobal":false,"allowDefault":false,"allowDNS":false})";

// One planet and one leaf. Only the planet's latency varies, so each new latency value makes a
// different peers reply.
std::string peers_json(int latency) {
  return R"([{"address":"778cde7190","role":"PLANET","latency":)" + std::to_string(latency) +
         R"(,"version":"-1.-1.-1","paths":[{"address":"103.195.103.66/9993","active":true,)"
         R"("expired":false,"preferred":true}]},{"address":"1122334455","role":"LEAF",)"
         R"("latency":-1,"version":"1.14.2","paths":[]}])";
}

// What the loop put out, events and notifications in one sequence.
struct Output {
  // Only the field that matches name is filled: payload for events, notification for "notify".
  std::string name;  // event name, or "notify"
  nlohmann::json payload;
  notifier::Notification notification;
};

class RecordingSink : public zt::poller::EventSink {
 public:
  // The payload is read back into a value, which the checks compare.
  void emit_event_text(const std::string& name, std::string payload_text) override {
    // nlohmann::json::parse throws on text that is not JSON.
    push({name, nlohmann::json::parse(payload_text), {}});
  }
  void notify(const notifier::Notification& n) override { push({"notify", nullptr, n}); }

  // Blocks until at least n outputs have arrived or the timeout passes, and returns a copy of all
  // of them either way. Callers compare the size to tell which happened.
  std::vector<Output> wait_for(std::size_t n, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return out_.size() >= n; });
    return out_;
  }
  std::vector<Output> all() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> names;
    for (const auto& o : all()) names.push_back(o.name);
    return names;
  }

 private:
  // Each push wakes every waiter, and each waiter rechecks the count under the same mutex.
  void push(Output o) {
    std::lock_guard lock(mutex_);
    out_.push_back(std::move(o));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Output> out_;
};

// The fake service listens as the user running the tests, so that user is the service's owner.
std::shared_ptr<const zt::client::ZtClient> make_client(const std::string& base_url,
                                                        const std::string& token = "secret") {
  // The token defaults to "secret", which FirstSuccessPublishesInOrderWithoutNotifications expects
  // in the X-ZT1-Auth header.
  return std::make_shared<const zt::client::ZtClient>(zt::client::ZtClient::new_with_guard(
      base_url, token, static_cast<std::uint32_t>(::getuid()), true));
}

// A running loop on a worker pool, stopped and joined on destruction.
class PollerHarness {
 public:
  // Both ends sit in optionals: start moves the receiver into the loop, and drop_sender destroys
  // the sender on purpose.
  explicit PollerHarness(std::chrono::milliseconds interval) {
    auto [tx, rx] = zt::poller::interval_channel(interval);
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  ~PollerHarness() { stop(); }

  // Moves the receiver out of rx_, so it is meant to be called once. The returned future becomes
  // ready when the loop ends.
  void start() {
    done_ = zt::poller::spawn_poller(pool_.get_executor(), app, slot, sink, std::move(*rx_),
                                     stop_.get_token());
  }
  // Runs from the tests and again from the destructor. Without start, done_ is not valid and only
  // the pool join happens.
  void stop() {
    stop_.request_stop();
    if (done_.valid()) {
      EXPECT_EQ(done_.wait_for(kPatience), std::future_status::ready) << "the loop did not stop";
    }
    pool_.join();
  }
  void send(std::chrono::milliseconds interval) { tx_->send(interval); }
  // Destroying the sender closes the channel; SenderGoneKeepsTheCadence checks that the loop then
  // keeps its interval.
  void drop_sender() { tx_.reset(); }

  std::shared_ptr<state::AppState> app = std::make_shared<state::AppState>();
  std::shared_ptr<state::ClientSlot> slot = std::make_shared<state::ClientSlot>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

 private:
  asio::thread_pool pool_{2};
  std::optional<zt::poller::IntervalSender> tx_;
  std::optional<zt::poller::IntervalReceiver> rx_;
  std::stop_source stop_;
  std::future<void> done_;
};

// Every request to these three endpoints gets the same reply until it is replaced.
void serve(fakes::FakeZtApi& api, const std::string& networks, const std::string& peers) {
  api.set("GET", "/status", fakes::Reply::json(200, kStatus));
  api.set("GET", "/network", fakes::Reply::json(200, networks));
  api.set("GET", "/peer", fakes::Reply::json(200, peers));
}

// Gives "METHOD path" strings in the order the fake received them.
std::vector<std::string> paths(const std::vector<fakes::RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.path);
  return out;
}

// However many cycles fail, a failing service is published once, as one state change. The cases
// cover a closed port and a rejected token.
TEST(Poller, FailingCyclesPublishTheStateOnce) {
  struct Case {
    const char* name;
    bool service_running;
    ConnState want;
    const char* kind;
  };
  const Case cases[] = {
      {"service stopped", false, ConnState::serviceDown, "serviceDown"},
      {"token rejected", true, ConnState::authFailed, "authFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<fakes::FakeZtApi> api;
    // A URL nobody accepts connections on; the running case replaces it with the fake's URL.
    test_support::RefusingPort refusing;
    std::string url = refusing.base_url();
    if (c.service_running) {
      api = std::make_unique<fakes::FakeZtApi>();
      serve(*api, "[]", "[]");
      // The client sends "wrong" while the fake requires "right", so every status request fails
      // authorization.
      api->require_token("right");
      url = api->base_url();
    }

    PollerHarness h(30ms);
    h.slot->set(make_client(url, "wrong"));
    h.start();
    ASSERT_EQ(h.sink->wait_for(1).size(), 1u);
    if (api) {
      ASSERT_TRUE(api->wait_for_requests(3, kPatience));  // three failing cycles
    } else {
      // There is no server to count requests on, so the test waits about five 30 ms intervals
      // instead.
      std::this_thread::sleep_for(150ms);
    }
    h.stop();
    const auto out = h.sink->all();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "service-state-changed");
    EXPECT_EQ(out[0].payload, (nlohmann::json{{"kind", c.kind}}));
    const auto ui = h.app->ui_snapshot();
    EXPECT_EQ(ui.conn, c.want);
    // No cycle ever succeeded, so lastOkMs and status stay empty.
    EXPECT_FALSE(ui.lastOkMs);
    EXPECT_FALSE(ui.status);
    if (api) {
      // The first failure ends each cycle: only status requests were sent.
      for (const auto& p : paths(api->requests())) EXPECT_EQ(p, "GET /status");
    }
  }
}

// The first successful cycle publishes status, networks, peers and then the ok state. It sends no
// join notification for a network that is already present.
TEST(Poller, FirstSuccessPublishesInOrderWithoutNotifications) {
  fakes::FakeZtApi api;
  serve(api, "[" + kNetA + "]", peers_json(12));
  PollerHarness h(40ms);
  const auto client = make_client(api.base_url());
  h.slot->set(client);
  // Wall-clock milliseconds taken before start, used as a lower bound for lastOkMs.
  const auto before_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  h.start();
  ASSERT_EQ(h.sink->wait_for(4).size(), 4u);
  // Further cycles with the same replies publish nothing.
  ASSERT_TRUE(api.wait_for_requests(4 * 3, kPatience));
  h.stop();

  const auto out = h.sink->all();
  ASSERT_EQ(out.size(), 4u) << "no notification in the first cycle, nothing when unchanged";
  EXPECT_EQ(out[0].name, "status-changed");
  EXPECT_EQ(out[1].name, "networks-changed");
  EXPECT_EQ(out[2].name, "peers-changed");
  EXPECT_EQ(out[3].name, "service-state-changed");
  EXPECT_EQ(out[3].payload, (nlohmann::json{{"kind", "ok"}}));

  // Payloads are the records' generic values: the reply reduced to the record's keys, sorted.
  EXPECT_EQ(out[0].payload.dump(),
            R"({"address":"a1b2c3d4e5","online":true,"publicIdentity":"a1b2c3d4e5:0:abcd",)"
            R"("tcpFallbackActive":false,"version":"1.14.2"})");
  ASSERT_TRUE(out[1].payload.is_array());
  ASSERT_EQ(out[1].payload.size(), 1u);
  EXPECT_EQ(out[1].payload[0]["id"], "aaaaaaaaaaaaaaaa");
  // The reply has no dns key, and the record gives null for it.
  EXPECT_TRUE(out[1].payload[0]["dns"].is_null());
  ASSERT_EQ(out[2].payload.size(), 2u);
  // Roles are lowercased from the reply's PLANET and LEAF, and they keep the reply's order.
  EXPECT_EQ(out[2].payload[0]["role"], "planet");
  EXPECT_EQ(out[2].payload[1]["role"], "leaf");

  const auto requests = paths(api.requests());
  ASSERT_GE(requests.size(), 6u);
  // Each cycle asks for status, then network, then peer.
  EXPECT_EQ(std::vector(requests.begin(), requests.begin() + 6),
            (std::vector<std::string>{"GET /status", "GET /network", "GET /peer", "GET /status",
                                      "GET /network", "GET /peer"}));
  EXPECT_EQ(api.requests()[0].header("X-ZT1-Auth"), "secret");

  const auto ui = h.app->ui_snapshot();
  EXPECT_EQ(ui.conn, ConnState::ok);
  ASSERT_TRUE(ui.lastOkMs);
  EXPECT_GE(*ui.lastOkMs, before_ms);
  EXPECT_EQ(ui.networks.size(), 1u);
  EXPECT_EQ(ui.peers.size(), 2u);
}

// During an outage the snapshot keeps the last good data. The first cycle after recovery compares
// against that data, so network A gone and network B new give one leave and one join.
TEST(Poller, OutageAndRecoveryCompareWithTheSnapshotBeforeTheOutage) {
  fakes::FakeZtApi api;
  serve(api, "[" + kNetA + "]", peers_json(12));
  PollerHarness h(20ms);
  h.slot->set(make_client(api.base_url()));
  h.start();
  ASSERT_EQ(h.sink->wait_for(4).size(), 4u);
  const auto ok_ms = h.app->ui_snapshot().lastOkMs;

  // A 500 on /network fails the cycle even though /status succeeded, and the state becomes
  // serviceDown.
  api.set("GET", "/network", fakes::Reply::json(500, "boom"));
  ASSERT_EQ(h.sink->wait_for(5).size(), 5u);
  // The log is cleared so the next four requests all belong to failing cycles, about two of them
  // at status plus network each.
  api.clear_requests();
  ASSERT_TRUE(api.wait_for_requests(4, kPatience));  // a few more failing cycles
  {
    const auto ui = h.app->ui_snapshot();
    EXPECT_EQ(ui.conn, ConnState::serviceDown);
    // lastOkMs keeps the time of the last success during the outage.
    EXPECT_EQ(ui.lastOkMs, ok_ms);
    ASSERT_EQ(ui.networks.size(), 1u);
    EXPECT_EQ(ui.networks[0].id, "aaaaaaaaaaaaaaaa");
  }

  // Back, with network A left and B joined meanwhile.
  api.set("GET", "/network", fakes::Reply::json(200, "[" + kNetB + "]"));
  // Nine outputs: four from the first cycle, then serviceDown, then two notifications,
  // networks-changed and ok from the recovery cycle. Status and peers are unchanged, so they
  // publish nothing.
  ASSERT_EQ(h.sink->wait_for(9).size(), 9u);
  h.stop();

  const auto out = h.sink->all();
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[4].name, "service-state-changed");
  EXPECT_EQ(out[4].payload, (nlohmann::json{{"kind", "serviceDown"}}));
  // Notifications come before the change events of the same cycle.
  EXPECT_EQ(out[5].name, "notify");
  // The join of B comes before the leave of A. The third field is the key that the per-key limit
  // checks: the action joined to the network id.
  EXPECT_EQ(out[5].notification,
            (notifier::Notification{"QuellMar", "Joined lab", "joined:bbbbbbbbbbbbbbbb"}));
  EXPECT_EQ(out[6].name, "notify");
  EXPECT_EQ(out[6].notification,
            (notifier::Notification{"QuellMar", "Left office", "left:aaaaaaaaaaaaaaaa"}));
  EXPECT_EQ(out[7].name, "networks-changed");
  EXPECT_EQ(out[7].payload[0]["id"], "bbbbbbbbbbbbbbbb");
  EXPECT_EQ(out[8].name, "service-state-changed");
  EXPECT_EQ(out[8].payload, (nlohmann::json{{"kind", "ok"}}));
  // lastOkMs moved forward with the recovery.
  EXPECT_GT(h.app->ui_snapshot().lastOkMs, ok_ms);
}

// With networks and peers changing every cycle, peers-changed goes out each cycle, while the
// per-key limit holds join and leave notifications to one each.
TEST(Poller, PeersChangingEveryCycleAndRateLimitedNotifications) {
  fakes::FakeZtApi api;
  std::atomic<int> cycle{0};
  api.set("GET", "/status", fakes::Reply::json(200, kStatus));
  // Every cycle: another latency, and network A appears and disappears in turn.
  api.set_handler("GET", "/network", [&cycle](const fakes::RecordedRequest&) {
    // Even calls answer no networks and odd calls answer network A. The first cycle sees none, the
    // second joins A, the third leaves it, and so on.
    return fakes::Reply::json(200, cycle++ % 2 == 0 ? "[]" : "[" + kNetA + "]");
  });
  std::atomic<int> latency{0};
  api.set_handler("GET", "/peer", [&latency](const fakes::RecordedRequest&) {
    return fakes::Reply::json(200, peers_json(latency++));
  });
  PollerHarness h(10ms);
  h.slot->set(make_client(api.base_url()));
  h.start();
  // At least six cycles, so A is joined and left twice or more.
  ASSERT_TRUE(api.wait_for_requests(6 * 3, kPatience));
  h.stop();

  int peers_changed = 0, joined = 0, left = 0;
  for (const auto& o : h.sink->all()) {
    if (o.name == "peers-changed") ++peers_changed;
    if (o.name == "notify" && o.notification.key.starts_with("joined:")) ++joined;
    if (o.name == "notify" && o.notification.key.starts_with("left:")) ++left;
  }
  const int cycles = cycle.load();
  // cycle counts /network calls, and a stop may fall between a cycle's /network and its /peer,
  // hence cycles - 1.
  EXPECT_GE(peers_changed, cycles - 1) << "one per cycle (the last may be cut by the stop)";
  // Joined and left alternate every cycle, but each key passes once per 30 seconds.
  EXPECT_EQ(joined, 1);
  EXPECT_EQ(left, 1);
}

// With an empty slot the loop sends no request and the state stays notConfigured. A client set
// later is used from the following cycle.
TEST(Poller, NoClientMakesNoRequestUntilOneIsSet) {
  fakes::FakeZtApi api;
  serve(api, "[]", "[]");
  PollerHarness h(20ms);
  h.start();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(api.request_count(), 0u);
  EXPECT_TRUE(h.sink->all().empty());
  EXPECT_EQ(h.app->ui_snapshot().conn, ConnState::notConfigured);

  h.slot->set(make_client(api.base_url()));
  ASSERT_TRUE(api.wait_for_requests(3, kPatience)) << "the next cycle uses the new client";
  ASSERT_EQ(h.sink->wait_for(2).size(), 2u);
  h.stop();
  // The empty lists match the initial state, so no networks or peers change is published.
  EXPECT_EQ(h.sink->names(), (std::vector<std::string>{"status-changed", "service-state-changed"}));
}

// Cycle start times: the time of each GET /status.
std::vector<std::chrono::steady_clock::time_point> starts(const fakes::FakeZtApi& api) {
  std::vector<std::chrono::steady_clock::time_point> out;
  for (const auto& r : api.requests()) {
    if (r.path == "/status") out.push_back(r.received);
  }
  return out;
}

// The wait is measured from the end of a cycle, so a slow cycle pushes the next start later
// instead of being absorbed into the interval.
TEST(Poller, IntervalRunsFromTheEndOfOneCycleToTheNextStart) {
  fakes::FakeZtApi api;
  serve(api, "[]", "[]");
  auto slow = fakes::Reply::json(200, kStatus);
  // The 80 ms delay on /status makes each cycle last at least that long.
  slow.delay = 80ms;
  api.set("GET", "/status", slow);
  PollerHarness h(120ms);
  h.slot->set(make_client(api.base_url()));
  h.start();
  ASSERT_TRUE(api.wait_for_requests(4 * 3, kPatience));
  h.stop();

  const auto reqs = api.requests();
  ASSERT_GE(reqs.size(), 12u);
  for (std::size_t c = 0; c + 1 < 4; ++c) {
    // Every reply succeeds, so requests come in groups of three per cycle.
    const auto end_of_cycle = reqs[c * 3 + 2].received;  // GET /peer of cycle c
    const auto next_start = reqs[(c + 1) * 3].received;  // GET /status of cycle c + 1
    EXPECT_EQ(reqs[c * 3 + 2].path, "/peer");
    EXPECT_EQ(reqs[(c + 1) * 3].path, "/status");
    EXPECT_GE(next_start - end_of_cycle, 120ms) << "cycle " << c;
    // Start to start: at least the interval plus the cycle's own 80 ms.
    EXPECT_GE(next_start - reqs[c * 3].received, 200ms) << "cycle " << c;
  }
}

// A value on the interval channel ends the current wait at once. If the value arrives mid-cycle,
// the next cycle starts without waiting. Each value counts for one wait only.
TEST(Poller, NewIntervalEndsTheWaitOrFollowsTheCycleAtOnce) {
  fakes::FakeZtApi api;
  serve(api, "[]", "[]");
  auto slow = fakes::Reply::json(200, kStatus);
  slow.delay = 150ms;
  api.set("GET", "/status", slow);
  // With a 60 s interval, any cycle after the first can only have been started by a sent value.
  PollerHarness h(60s);
  h.slot->set(make_client(api.base_url()));
  h.start();

  // A value sent during the cycle: the next cycle follows without a pause.
  ASSERT_TRUE(api.wait_for_requests(1, kPatience));
  // Sent while the first /status reply is still held back for 150 ms.
  h.send(60s);
  // A fourth request means cycle two started with no pause.
  ASSERT_TRUE(api.wait_for_requests(4, kPatience));
  // A value sent during the wait (the same value again) ends it at once.
  ASSERT_TRUE(api.wait_for_requests(6, kPatience));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(api.request_count(), 6u) << "waiting the 60 s interval now";
  // Well inside the 60 s interval, so only the new value can have started this cycle.
  h.send(60s);
  // Cycle three starts only because of the second send.
  ASSERT_TRUE(api.wait_for_requests(7, kPatience));
  ASSERT_TRUE(api.wait_for_requests(9, kPatience));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(api.request_count(), 9u) << "each value ends one wait only";
  h.stop();
}

// Dropping the sender before start must not turn the wait into an instant return; the loop keeps
// one cycle per interval.
TEST(Poller, SenderGoneKeepsTheCadence) {
  fakes::FakeZtApi api;
  serve(api, "[]", "[]");
  PollerHarness h(100ms);
  h.slot->set(make_client(api.base_url()));
  h.drop_sender();
  const auto began = std::chrono::steady_clock::now();
  h.start();
  ASSERT_TRUE(api.wait_for_requests(2 * 3, kPatience)) << "cycles go on without a sender";
  std::this_thread::sleep_for(500ms);
  h.stop();
  const auto ran = std::chrono::steady_clock::now() - began;
  // At most one cycle per interval of the time it ran; a loop that spun would make hundreds.
  const auto cycles = starts(api).size();
  // ran / 100ms counts whole intervals. For example, a 720 ms run allows 7 + 1 = 8 status
  // requests.
  EXPECT_LE(cycles, static_cast<std::size_t>(ran / 100ms) + 1) << "ran " << (ran / 1ms) << " ms";
}

// set_conn stores the new state and publishes service-state-changed only when it differs from the
// stored one. The initial state is notConfigured, so the first serviceDown counts as a change.
TEST(Poller, SetConnPublishesOnlyChanges) {
  state::AppState app;
  RecordingSink sink;
  zt::poller::set_conn(app, sink, ConnState::serviceDown);
  zt::poller::set_conn(app, sink, ConnState::serviceDown);
  zt::poller::set_conn(app, sink, ConnState::ok);
  const auto out = sink.all();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].payload, (nlohmann::json{{"kind", "serviceDown"}}));
  EXPECT_EQ(out[1].payload, (nlohmann::json{{"kind", "ok"}}));
  EXPECT_EQ(app.conn(), ConnState::ok);
}

}  // namespace
