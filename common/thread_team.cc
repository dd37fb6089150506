// The thread count of the threaded routines, and their team.
#include "common/thread_team.h"

#include "common/worker_pool.h"

namespace drovel {

int resolve_thread_count(int requested, double work) {
  // The pool has a worker per core beside the caller: more threads than
  // cores would only wait for each other.
  const int cores = usable_cores();
  if (requested > 0) return requested < cores ? requested : cores;
  // Measured on a shared 15-core EPYC (bench/thread_pool_bench.cc): a window
  // term costs 0.09-0.3 ns; waking a sleeping worker costs the caller 10-20
  // us and the worker arrives 40-150 us later, while a worker still awake
  // from the call before joins at once. Below kWorkForHelpers a call that
  // finds the workers asleep is over before they come, so it runs alone;
  // above it each thread needs only enough work to cover its share of the
  // hand-over, and idle helpers cost nothing.
  constexpr double kWorkForHelpers = 6e5, kWorkPerThread = 5e4;
  if (work < kWorkForHelpers) return 1;
  const double useful = work / kWorkPerThread;
  return useful < cores ? static_cast<int>(useful) : cores;
}

bool ThreadTeam::run(std::int64_t units, FunctionRef<void(std::int64_t)> work,
                     FunctionRef<bool()> poll) {
  return run_on_pool(helpers_, units, work, poll);
}

}  // namespace drovel
