/*
 * A queue is shared between callers and one detached worker thread. submit adds to it under the
 * mutex and starts the worker when none exists; the destructor only closes and empties the queue.
 */
#include "notifier/sender.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "notifier/send.hpp"

namespace notifier {

BoundedSender::BoundedSender(std::size_t capacity, SendFn send)
    : capacity_(capacity), shared_(std::make_shared<Shared>()) {
  shared_->send = std::move(send);
}

BoundedSender::~BoundedSender() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->queue.clear();
  }
  shared_->ready.notify_all();
}

bool BoundedSender::submit(Notification notification) {
  std::unique_lock lock(shared_->mutex);
  // The capacity counts waiting items only; the one being sent has already left the queue.
  if (shared_->queue.size() >= capacity_) return false;
  shared_->queue.push_back(std::move(notification));
  if (!shared_->working) {
    try {
      std::thread([shared = shared_] { work(shared); }).detach();
      // working is set only after the thread has started, so a failed start undoes the push and
      // reports a drop.
      shared_->working = true;
    } catch (const std::system_error&) {
      shared_->queue.pop_back();
      return false;
    }
  }
  lock.unlock();
  shared_->ready.notify_one();
  return true;
}

void BoundedSender::work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->ready.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
    if (shared->closed) break;
    Notification next = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    // send runs unlocked so that submit can queue more meanwhile. The shared pointer keeps the
    // queue alive after the sender is destroyed.
    shared->send(next);
    lock.lock();
  }
  shared->working = false;
}

BoundedSender& desktop_sender() {
  static BoundedSender& sender =
      *new BoundedSender(32, [](const Notification& n) { send(n.title, n.body); });
  return sender;
}

}  // namespace notifier
