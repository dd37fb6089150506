#include "common/stage_scheduler.h"

#include <algorithm>
#include <new>
#include <thread>

namespace drovel {

namespace {

enum UnitState : std::uint8_t { kFree, kTaken, kDone };
static_assert(kDone == 2, "done() tests the value kUnitDone");

}  // namespace

// The counters on lines of their own: every thread reads `next` at every
// look for a unit, and `done` changes at the end of every unit.
struct StageScheduler::StageState {
  std::unique_ptr<std::atomic<std::uint8_t>[]> units;
  // kInOrder, kOneAtATime: the next unit to take; kAnyOrder: every unit
  // before it is taken (a hint, which any thread may move), or with run_of,
  // the first
  // of the next run.
  alignas(64) std::atomic<std::int64_t> next{0};
  alignas(64) std::atomic<std::int64_t> done{0};
};

// The run of units a thread holds, [first, end), and the next of them to
// run; on a line of its own.
struct alignas(64) StageScheduler::Thread {
  std::int64_t first = 0, next = 0, end = 0;
  int stage = -1;
  bool polls = false;  // the calling thread's
};

namespace {

// The thread of the scheduler whose unit the calling thread runs, for
// help_until.
thread_local void* current_thread = nullptr;

}  // namespace

StageScheduler::StageScheduler(const Stage* stages, int count, int threads)
    : stages_(stages), count_(std::min(count, kMaxStages)), threads_(std::max(threads, 1)) {
  state_.reset(new (std::nothrow) StageState[count_]);
  thread_state_.reset(new (std::nothrow) Thread[threads_]);
  if (!state_ || !thread_state_) return;
  for (int s = 0; s < count_; ++s) {
    const std::int64_t units = std::max<std::int64_t>(stages_[s].units, 0);
    state_[s].units.reset(new (std::nothrow) std::atomic<std::uint8_t>[units > 0 ? units : 1]);
    if (!state_[s].units) return;
    units_[s] = state_[s].units.get();
    for (std::int64_t u = 0; u < units; ++u)
      state_[s].units[u].store(kFree, std::memory_order_relaxed);
  }
  ready_ = true;
}

StageScheduler::~StageScheduler() = default;

std::int64_t StageScheduler::done_count(int stage) const {
  return state_[stage].done.load(std::memory_order_acquire);
}

void StageScheduler::finish(int s, std::int64_t unit) {
  state_[s].units[unit].store(kDone, std::memory_order_release);
  if (stages_[s].counted) state_[s].done.fetch_add(1, std::memory_order_acq_rel);
}

bool StageScheduler::try_stage(int s, Thread& thread) {
  const Stage& stage = stages_[s];
  StageState& state = state_[s];
  auto run = [&](std::int64_t unit) {
    // After a stop no unit starts, not even one made ready by a unit the
    // stop cut short: this test comes after the ready test saw its end.
    if (stopped()) return true;
    stage.run(unit);
    finish(s, unit);
    return true;
  };
  if (!stage.ready && stage.order == Stage::kAnyOrder) {
    // Without inputs to wait for, taken by a counter, run_of at a time: the
    // thread's run first, then a new one.
    // A thread holds one run at a time: its units are no one else's.
    if (thread.stage != s && thread.next < thread.end) return false;
    if (thread.stage != s || thread.next == thread.end) {
      // Looked at first: threads that wait would otherwise write the
      // counter's line over and over.
      if (state.next.load(std::memory_order_relaxed) >= stage.units) return false;
      const std::int64_t run_of = std::max<std::int64_t>(stage.run_of, 1);
      const std::int64_t first = state.next.fetch_add(run_of);
      if (first >= stage.units) return false;
      thread.first = thread.next = first;
      thread.end = std::min(stage.units, first + run_of);
      thread.stage = s;
    }
    return run(thread.next++);
  }
  if (state.next.load(std::memory_order_relaxed) >= stage.units) return false;
  auto is_ready = [&](std::int64_t unit) { return !stage.ready || stage.ready(unit); };
  if (stage.order != Stage::kAnyOrder) {
    std::int64_t unit = state.next.load(std::memory_order_acquire);
    if (unit >= stage.units) return false;
    if (stage.order == Stage::kOneAtATime && unit > 0 && !done(s, unit - 1)) return false;
    if (!is_ready(unit) || !state.next.compare_exchange_strong(unit, unit + 1)) return false;
    state.units[unit].store(kTaken, std::memory_order_relaxed);
    return run(unit);
  }
  auto take = [&](std::int64_t unit) {
    std::uint8_t free = kFree;
    return state.units[unit].compare_exchange_strong(free, kTaken, std::memory_order_relaxed);
  };
  auto is_free = [&](std::int64_t unit) {
    return state.units[unit].load(std::memory_order_relaxed) == kFree;
  };
  if (stage.after_own_of >= 0 && thread.stage == stage.after_own_of)
    for (std::int64_t unit = thread.first; unit < thread.next; ++unit)
      if (is_free(unit) && is_ready(unit) && take(unit)) return run(unit);
  // The first free unit, if it is ready; past those others take meanwhile.
  const std::int64_t taken_before = state.next.load(std::memory_order_relaxed);
  std::int64_t unit = taken_before;
  bool took = false;
  for (; unit < stage.units; ++unit) {
    if (!is_free(unit)) continue;
    if (!is_ready(unit)) break;
    if ((took = take(unit))) break;
  }
  // Every unit before `unit` has been taken, whichever thread's store lasts;
  // stored only when it moved, since every look reads the line.
  if (unit != taken_before) state.next.store(unit, std::memory_order_relaxed);
  return took && run(unit);
}

StageScheduler::Took StageScheduler::take_unit(Thread& thread) {
  for (int s = count_ - 1; s >= 0; --s)
    if (try_stage(s, thread)) return Took::kUnit;
  // Every unit is taken once every stage's `next` has reached its end: the
  // looks above move the hints of kAnyOrder past the units taken.
  for (int s = 0; s < count_; ++s)
    if (state_[s].next.load(std::memory_order_relaxed) < stages_[s].units) return Took::kNoneReady;
  return Took::kNoneLeft;
}

void StageScheduler::poll_from(const Thread& thread) {
  if (thread.polls && !stopped() && !poll_()) stopped_.store(true, std::memory_order_release);
}

bool StageScheduler::help_until(FunctionRef<bool()> until) {
  Thread& thread = *static_cast<Thread*>(current_thread);
  while (!until()) {
    if (stopped()) return false;
    const bool took = take_unit(thread) == Took::kUnit;
    poll_from(thread);
    if (!took) std::this_thread::yield();
  }
  return true;
}

bool StageScheduler::go_on() {
  poll_from(*static_cast<Thread*>(current_thread));
  return !stopped();
}

bool StageScheduler::run(ThreadTeam& team, FunctionRef<bool()> poll) {
  poll_ = poll;
  const std::thread::id caller = std::this_thread::get_id();
  team.run(
      threads_,
      [&](std::int64_t index) {
        Thread& thread = thread_state_[index];
        thread.polls = std::this_thread::get_id() == caller;
        void* outer = current_thread;
        current_thread = &thread;
        for (Took took; !stopped() && (took = take_unit(thread)) != Took::kNoneLeft;) {
          poll_from(thread);
          if (took == Took::kNoneReady) std::this_thread::yield();
        }
        current_thread = outer;
      },
      [] { return true; });
  return !stopped();
}

}  // namespace drovel
