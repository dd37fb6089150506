// The thread count of the threaded routines, and their team.
#include "common/thread_team.h"

#include "common/worker_pool.h"

namespace drovel {

int resolve_thread_count(int requested, double work) {
  // The pool has a worker per core beside the caller: more threads than
  // cores would only wait for each other.
  const int cores = usable_cores();
  if (requested > 0) return requested < cores ? requested : cores;
  // Measured on a shared 15-core EPYC (bench/thread_pool_bench.cc): a
  // window term costs 0.09-0.3 ns on one thread. A worker still awake from
  // the call before (common/worker_pool.cc) joins within microseconds, and
  // then 15 threads halve even a 0.1 ms call; but one asleep may be woken
  // onto the caller's own core and come only once the caller is done, which
  // cost calls of up to about 0.5 ms (2e6 terms) 0-12 % there. Below
  // kWorkForHelpers a call therefore runs alone; above it, thread counts up
  // to one per kWorkPerThread terms kept gaining.
  constexpr double kWorkForHelpers = 2e6, kWorkPerThread = 2e5;
  if (work < kWorkForHelpers) return 1;
  const double useful = work / kWorkPerThread;
  return useful < cores ? static_cast<int>(useful) : cores;
}

bool ThreadTeam::run(std::int64_t units, FunctionRef<void(std::int64_t)> work,
                     FunctionRef<bool()> poll) {
  return run_on_pool(helpers_, units, work, poll);
}

}  // namespace drovel
