// The thread count of the threaded routines, and their team.
#include "common/thread_team.h"

#include <algorithm>
#include <atomic>

#include "common/worker_pool.h"

namespace drovel {

namespace {

// Teams alive in the process, those of single-threaded calls too.
std::atomic<int> teams_alive{0};

}  // namespace

ThreadTeam::ThreadTeam(int threads) : helpers_(threads > 1 ? threads - 1 : 0) {
  teams_alive.fetch_add(1, std::memory_order_relaxed);
}

ThreadTeam::~ThreadTeam() { teams_alive.fetch_sub(1, std::memory_order_relaxed); }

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
  // Calls made at once from several host threads share the cores: eight
  // smoothing 128 x 96 slices, each asking for the count the slice pays
  // for alone, ran 0.62-0.82 times as fast as with one thread each (1.02-
  // 1.05 times with their shares).
  const int share = std::max(1, cores / (1 + teams_alive.load(std::memory_order_relaxed)));
  const double useful = work / kWorkPerThread;
  return useful < share ? static_cast<int>(useful) : share;
}

bool ThreadTeam::run(std::int64_t units, FunctionRef<void(std::int64_t)> work,
                     FunctionRef<bool()> poll) {
  return run_on_pool(helpers_, units, work, poll);
}

}  // namespace drovel
