// Progress reports from the smoothing routines to whoever asked for them.
#ifndef DROVEL_COMMON_PROGRESS_H
#define DROVEL_COMMON_PROGRESS_H

#include "drovel.h"

namespace drovel {

// A caller's callback and its context; no callback, no reports.
struct Progress {
  drovel_progress_callback callback = nullptr;
  void* context = nullptr;
  // Whether the callback also answers stop polls between reports (the C
  // interface's callers do; the historic routines' hear reports only).
  bool polls = false;

  // False when the caller asks to stop.
  bool report(int current, int maximum) const {
    return callback == nullptr || callback(context, current, maximum) == 0;
  }
  bool poll() const {
    return !polls || callback == nullptr || callback(context, DROVEL_STOP_POLL, DROVEL_STOP_POLL) == 0;
  }
};

}  // namespace drovel

#endif
