#include "notifier/sender.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "notifier/send.hpp"

namespace notifier {

BoundedSender::BoundedSender(std::size_t workers, std::size_t capacity, SendFn send)
    : max_workers_(workers), capacity_(capacity), shared_(std::make_shared<Shared>()) {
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
  if (shared_->queue.size() >= capacity_) return false;
  shared_->queue.push_back(std::move(notification));
  // A new worker only when the idle ones cannot take everything queued.
  if (shared_->workers < max_workers_ && shared_->idle < shared_->queue.size()) {
    try {
      std::thread([shared = shared_] { work(shared); }).detach();
      ++shared_->workers;
    } catch (const std::system_error&) {
      if (shared_->workers == 0) {
        shared_->queue.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  shared_->ready.notify_one();
  return true;
}

void BoundedSender::work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->ready.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
    --shared->idle;
    if (shared->closed) break;
    Notification next = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    shared->send(next);
    lock.lock();
  }
  --shared->workers;
}

BoundedSender& desktop_sender() {
  static BoundedSender& sender =
      *new BoundedSender(3, 32, [](const Notification& n) { send(n.title, n.body); });
  return sender;
}

}  // namespace notifier
