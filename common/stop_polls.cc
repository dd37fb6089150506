/*
 * Spaces out stop polls by the steady clock; a changed interval reaches only objects constructed
 * afterwards.
 */
#include "common/stop_polls.h"

#include <atomic>

namespace drovel {
namespace {

std::atomic<int> interval_us{10000};

}  // namespace

StopPolls::StopPolls(const Progress& progress)
    : progress_(progress),
      interval_(interval_us.load(std::memory_order_relaxed)),
      next_(std::chrono::steady_clock::now() + interval_) {}

bool StopPolls::go_on() {
  if (!progress_.polls || progress_.callback == nullptr) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return true;
  // Counted from now, not from the missed deadline, so a call 35 ms late brings one poll, not
  // several.
  next_ = now + interval_;
  return progress_.poll();
}

void set_stop_poll_interval(int microseconds) {
  interval_us.store(microseconds, std::memory_order_relaxed);
}

}  // namespace drovel
