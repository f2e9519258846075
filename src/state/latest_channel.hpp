// A latest-value channel: one slot that every send replaces and marks new, even when the value is
// unchanged. The receiving side remembers which version it has seen and can arm a waker that a
// later send calls once, so a waiting task can be woken without polling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace state {

namespace detail {

template <typename T>
struct LatestShared {
  explicit LatestShared(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::function<void()> waker;  // armed by the receiver, taken by the next send
};

}  // namespace detail

template <typename T>
class LatestReceiver;

// Sending end. Copies share the channel. Sending never blocks and never fails, also when no
// receiver is left.
template <typename T>
class LatestSender {
 public:
  // Replaces the value and marks it new; wakes a receiver that is waiting.
  void send(T value) {
    std::function<void()> wake;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->value = std::move(value);
      ++shared_->version;
      wake = std::exchange(shared_->waker, nullptr);
    }
    if (wake) wake();
  }

 private:
  template <typename U>
  friend std::pair<LatestSender<U>, LatestReceiver<U>> latest_channel(U initial);

  explicit LatestSender(std::shared_ptr<detail::LatestShared<T>> shared)
      : shared_(std::move(shared)) {}

  std::shared_ptr<detail::LatestShared<T>> shared_;
};

// Receiving end (move-only). The value present when the channel is created counts as seen.
template <typename T>
class LatestReceiver {
 public:
  LatestReceiver(LatestReceiver&&) noexcept = default;
  LatestReceiver& operator=(LatestReceiver&&) noexcept = default;
  LatestReceiver(const LatestReceiver&) = delete;
  LatestReceiver& operator=(const LatestReceiver&) = delete;
  ~LatestReceiver() {
    if (shared_) disarm();
  }

  // The current value, without marking it seen.
  T peek() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  // Marks the current value as seen; returns whether it was new.
  bool mark_seen() {
    std::lock_guard lock(shared_->mutex);
    const bool changed = shared_->version != seen_;
    seen_ = shared_->version;
    return changed;
  }

  // Arms `wake` to be called (once, on the sender's thread, without the channel lock) by the next
  // send. Returns false and arms nothing when an unseen value is already present, so a send cannot
  // slip between the check and the arming.
  bool arm(std::function<void()> wake) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->version != seen_) return false;
    shared_->waker = std::move(wake);
    return true;
  }

  // Removes a waker that no send has taken.
  void disarm() {
    std::lock_guard lock(shared_->mutex);
    shared_->waker = nullptr;
  }

 private:
  template <typename U>
  friend std::pair<LatestSender<U>, LatestReceiver<U>> latest_channel(U initial);

  explicit LatestReceiver(std::shared_ptr<detail::LatestShared<T>> shared)
      : shared_(std::move(shared)) {}

  std::shared_ptr<detail::LatestShared<T>> shared_;
  std::uint64_t seen_ = 0;
};

// Creates a channel holding `initial`, which the receiver counts as already seen.
template <typename T>
std::pair<LatestSender<T>, LatestReceiver<T>> latest_channel(T initial) {
  auto shared = std::make_shared<detail::LatestShared<T>>(std::move(initial));
  return {LatestSender<T>(shared), LatestReceiver<T>(shared)};
}

}  // namespace state
