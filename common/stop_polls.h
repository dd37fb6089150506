// Stop polls between progress reports: how often a call asks its caller
// whether to stop while it works inside a slice.
#ifndef DROVEL_COMMON_STOP_POLLS_H
#define DROVEL_COMMON_STOP_POLLS_H

#include <chrono>

#include "common/progress.h"

namespace drovel {

// Asks a progress that takes polls, on the calling thread, whether to stop:
// at most once per interval (10 ms), so that a poll costs the caller next
// to nothing. The work between two calls of go_on() should be a few
// milliseconds at most, so that a stop is heard soon after it is asked.
class StopPolls {
 public:
  explicit StopPolls(const Progress& progress);
  // False once the caller asked to stop.
  bool go_on();

 private:
  const Progress& progress_;
  const std::chrono::microseconds interval_;
  std::chrono::steady_clock::time_point next_;
};

// For tests: the interval in microseconds; 0 asks at every go_on().
void set_stop_poll_interval(int microseconds);

}  // namespace drovel

#endif
