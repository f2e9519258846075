#pragma once
// How often a window may bring its page back after the web process ended: at most `limit` times
// within any `span`. Past that the window shows a plain message instead of reloading again, so a
// page that kills its web process at once cannot turn into an endless reload loop.

#include <chrono>
#include <deque>

namespace shell {

class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;

  RestartBudget(int limit, Clock::duration span) : limit_(limit), span_(span) {}

  // Whether a restart at `now` stays within the budget; a granted restart is counted.
  bool take(Clock::time_point now) {
    while (!granted_.empty() && now - granted_.front() >= span_) granted_.pop_front();
    if (static_cast<int>(granted_.size()) >= limit_) return false;
    granted_.push_back(now);
    return true;
  }

 private:
  int limit_;
  Clock::duration span_;
  std::deque<Clock::time_point> granted_;
};

}  // namespace shell
