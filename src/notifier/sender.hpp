// A bounded outlet for desktop notifications: a few worker threads take them from a queue of
// fixed size in the order they were handed in; what does not fit is dropped like a failed send.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "notifier/notification.hpp"

namespace notifier {

class BoundedSender {
 public:
  using SendFn = std::function<void(const Notification&)>;

  // At most `workers` calls of `send` run at once, at most `capacity` notifications wait.
  BoundedSender(std::size_t workers, std::size_t capacity, SendFn send);
  // Leaves running workers to finish on their own (they may be blocked in a call); they hold
  // the queue, not this object.
  ~BoundedSender();
  BoundedSender(const BoundedSender&) = delete;
  BoundedSender& operator=(const BoundedSender&) = delete;

  // Queues `notification`, starting a worker when fewer than `workers` exist. False when it was
  // dropped: the queue is full, or no worker runs and none could be started.
  bool submit(Notification notification);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Notification> queue;
    std::size_t workers = 0;
    std::size_t idle = 0;  // workers waiting for the queue
    bool closed = false;
    SendFn send;
  };
  static void work(const std::shared_ptr<Shared>& shared);

  std::size_t max_workers_;
  std::size_t capacity_;
  std::shared_ptr<Shared> shared_;
};

// The process's sender for notifier::send: a few workers, a short queue; never destroyed, so that
// a worker blocked in a bus call cannot hold up the end of the process.
BoundedSender& desktop_sender();

}  // namespace notifier
