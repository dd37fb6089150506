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
  // window term costs 0.09-0.3 ns on one thread. Workers still awake from
  // the call before (common/worker_pool.cc) join at once: 15 threads then
  // ran a 128x96 slice at dt 1 (3.7e5 terms, 0.1 ms) 1.6-2.1 times as fast
  // as one, and counts up to one per kWorkPerThread terms kept gaining.
  // Asleep, they come late or not at all, and the wake costs the caller:
  // calls of 3.7e5 to 2e6 terms then ran 0.88-1.17 times as fast as on one
  // thread, smaller ones (1.2e5 terms, 64x64) 0.85-0.91 times. Below
  // kWorkForHelpers a call therefore runs alone.
  constexpr double kWorkForHelpers = 3e5, kWorkPerThread = 5e4;
  if (work < kWorkForHelpers) return 1;
  const double useful = work / kWorkPerThread;
  return useful < cores ? static_cast<int>(useful) : cores;
}

bool ThreadTeam::run(std::int64_t units, FunctionRef<void(std::int64_t)> work,
                     FunctionRef<bool()> poll) {
  return run_on_pool(helpers_, units, work, poll);
}

}  // namespace drovel
