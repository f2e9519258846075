// A bounded outlet for desktop notifications: one worker thread sends them one after the other, in
// the order they were handed in, from a queue of fixed size; what does not fit is dropped like a
// failed send. A call never overlaps the next: some notification services fail when several
// arrive at once.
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

  // At most `capacity` notifications wait while one call of `send` runs.
  BoundedSender(std::size_t capacity, SendFn send);
  // Leaves a running worker to finish on its own (it may be blocked in a call); it holds the
  // queue, not this object.
  ~BoundedSender();
  BoundedSender(const BoundedSender&) = delete;
  BoundedSender& operator=(const BoundedSender&) = delete;

  // Queues `notification`, starting the worker when none runs yet. False when it was dropped: the
  // queue is full, or no worker runs and none could be started.
  bool submit(Notification notification);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Notification> queue;
    bool working = false;  // the worker thread exists
    bool closed = false;
    SendFn send;
  };
  static void work(const std::shared_ptr<Shared>& shared);

  std::size_t capacity_;
  std::shared_ptr<Shared> shared_;
};

// The process's sender for notifier::send: one worker, a short queue; never destroyed, so that
// a worker blocked in a bus call cannot hold up the end of the process.
BoundedSender& desktop_sender();

}  // namespace notifier
