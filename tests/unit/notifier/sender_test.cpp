/*
 * Checks notifier::BoundedSender with a capacity of four and a send function that blocks in Gate
 * until opened. Gate records each call's body when it starts, the most calls running at once and
 * the finished count, all under one mutex with one condition variable. The test fills the sender
 * while the first call is held, then opens the gate and checks that calls ran one at a time, in
 * submit order, and that room returns once the queue drains.
 */
#include "notifier/sender.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notifier/notification.hpp"

namespace {

using namespace std::chrono_literals;

// A send function that holds every call until released and records what ran.
class Gate {
 public:
  // The start is recorded and announced before blocking, so wait_started sees it while the call
  // still holds its place.
  void send(const notifier::Notification& n) {
    std::unique_lock lock(mutex_);
    ++running_;
    most_running_ = std::max(most_running_, running_);
    started_.push_back(n.body);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --running_;
    ++finished_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (generously) until `count` calls started or finished.
  void wait_started(std::size_t count) {
    wait([&] { return started_.size() >= count; });
  }
  void wait_finished(std::size_t count) {
    wait([&] { return finished_ >= count; });
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::size_t most_running() {
    std::lock_guard lock(mutex_);
    return most_running_;
  }

 private:
  template <class Pred>
  void wait(Pred pred) {
    std::unique_lock lock(mutex_);
    // Bounded at 60 seconds so a broken sender fails the later expectations instead of hanging; a
    // timeout returns quietly.
    changed_.wait_for(lock, 60s, pred);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t running_ = 0;
  std::size_t most_running_ = 0;
  std::size_t finished_ = 0;
  std::vector<std::string> started_;
};

notifier::Notification numbered(int i) {
  return {"QuellMar", std::to_string(i), "k" + std::to_string(i)};
}

TEST(BoundedSender, SendsOneAtATimeInOrderAndDropsWhatDoesNotFit) {
  Gate gate;
  auto sender = std::make_unique<notifier::BoundedSender>(
      4, [&](const notifier::Notification& n) { gate.send(n); });
  // The first is taken at once; then four wait; the rest is dropped.
  EXPECT_TRUE(sender->submit(numbered(0)));
  gate.wait_started(1);
  std::size_t accepted = 1;
  // submit's bool adds one per accepted notification: the running one plus four queued makes five,
  // and the other 95 are refused.
  for (int i = 1; i < 100; ++i) accepted += sender->submit(numbered(i));
  EXPECT_EQ(accepted, 5u);

  gate.open();
  gate.wait_finished(accepted);
  // Only one call was ever inside send, even with four waiting.
  EXPECT_EQ(gate.most_running(), 1u);
  EXPECT_EQ(gate.started(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  // Room again once the queue drained.
  EXPECT_TRUE(sender->submit(numbered(1000)));
  gate.wait_finished(accepted + 1);
  EXPECT_EQ(gate.started().back(), "1000");
}

}  // namespace
