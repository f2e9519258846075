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
  std::size_t senders = 0;
  std::function<void()> waker;  // armed by the receiver, taken by the next send
};

}  // namespace detail

template <typename T>
class LatestReceiver;

// Sending end. Copies share the channel; the channel counts as closed for sending once the last
// sender is gone. Sending never blocks and never fails, also when no receiver is left.
template <typename T>
class LatestSender {
 public:
  LatestSender(const LatestSender& other) : shared_(other.shared_) { attach(); }
  LatestSender& operator=(const LatestSender& other) {
    if (this != &other) {
      detach();
      shared_ = other.shared_;
      attach();
    }
    return *this;
  }
  LatestSender(LatestSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  LatestSender& operator=(LatestSender&& other) noexcept {
    if (this != &other) {
      detach();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~LatestSender() { detach(); }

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

  T current() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

 private:
  template <typename U>
  friend std::pair<LatestSender<U>, LatestReceiver<U>> latest_channel(U initial);

  explicit LatestSender(std::shared_ptr<detail::LatestShared<T>> shared)
      : shared_(std::move(shared)) {
    attach();
  }
  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    // The local handle keeps the shared state (and its mutex) alive until the lock is released.
    const auto shared = std::move(shared_);
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    --shared->senders;
  }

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

  // Whether a value newer than the last one seen is present.
  bool has_changed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version != seen_;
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

  bool senders_alive() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->senders > 0;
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
