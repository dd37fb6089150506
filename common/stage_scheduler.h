// A job of stages over numbered units (bands of rows, say), run on a team of
// threads: each stage names what a unit needs before it may start (its
// `ready` test, which asks done() about the units of other stages), and the
// threads run whatever unit is ready, the later stages first, until every
// unit of every stage has run, or until the caller's poll asks to stop.
#ifndef DROVEL_COMMON_STAGE_SCHEDULER_H
#define DROVEL_COMMON_STAGE_SCHEDULER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/function_ref.h"
#include "common/thread_team.h"

namespace drovel {

struct Stage {
  // How the units of a stage are taken.
  enum Order {
    kAnyOrder,   // any unit that is ready, the first not taken tried first
    kInOrder,    // unit u only after u - 1 has been taken
    kOneAtATime  // unit u only after u - 1 is done
  };
  std::int64_t units = 0;
  FunctionRef<void(std::int64_t)> run = nullptr;
  FunctionRef<bool(std::int64_t)> ready = nullptr;  // null: always ready
  Order order = kAnyOrder;
  // kAnyOrder without a ready test: a thread takes this many units at a
  // time and runs them in turn, so that the stages after it find their
  // inputs in its caches.
  std::int64_t run_of = 1;
  // kAnyOrder: the index of a stage without a ready test; a thread first
  // tries the units of its last run there. -1: none.
  int after_own_of = -1;
  // Whether done_count() counts the stage's units (a shared counter that
  // each unit's end writes).
  bool counted = false;
};

class StageScheduler {
 public:
  // The stages live as long as the scheduler; at most kMaxStages.
  static constexpr int kMaxStages = 8;
  StageScheduler(const Stage* stages, int count, int threads);
  ~StageScheduler();
  StageScheduler(const StageScheduler&) = delete;
  StageScheduler& operator=(const StageScheduler&) = delete;

  // False when the scheduler's flags could not be allocated: then run the
  // stages otherwise.
  bool ready() const { return ready_; }
  // Runs every unit of every stage on `team` (of `threads` threads). The
  // calling thread alone runs poll(): after each unit it finishes and while
  // it finds none ready (in help_until too). Once poll returns false no unit
  // starts, a unit waiting in help_until is told, and run returns false once
  // the units under way are over; units not run stay not done.
  bool run(ThreadTeam& team, FunctionRef<bool()> poll);
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Whether a unit has run, and how many of a counted stage have.
  bool done(int stage, std::int64_t unit) const {
    return units_[stage][unit].load(std::memory_order_acquire) == kUnitDone;
  }
  std::int64_t done_count(int stage) const;
  // For a unit that must wait inside its run: runs other units that are
  // ready until until() is true; false instead once stopped, when the unit
  // must end without what it waited for.
  bool help_until(FunctionRef<bool()> until);
  // For a long unit, between its parts: polls on the calling thread; false
  // once stopped, on any thread.
  bool go_on();

 private:
  struct StageState;
  struct Thread;
  enum class Took { kUnit, kNoneReady, kNoneLeft };
  Took take_unit(Thread& thread);
  bool try_stage(int s, Thread& thread);
  void finish(int s, std::int64_t unit);
  // Polls when `thread` is the caller's.
  void poll_from(const Thread& thread);

  static constexpr std::uint8_t kUnitDone = 2;
  const Stage* stages_;
  int count_;
  // Each stage's flags per unit: free, taken or done.
  std::atomic<std::uint8_t>* units_[kMaxStages] = {};
  int threads_;
  std::unique_ptr<StageState[]> state_;
  std::unique_ptr<Thread[]> thread_state_;
  bool ready_ = false;
  FunctionRef<bool()> poll_ = nullptr;
  std::atomic<bool> stopped_{false};
};

}  // namespace drovel

#endif
