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
  // Helpers pay only from some work on: below kWorkForHelpers window
  // terms a call runs alone, above it one thread per kWorkPerThread terms
  // (bench/README.md, "Thread constants", has the figures).
  constexpr double kWorkForHelpers = 3e5, kWorkPerThread = 5e4;
  // Decided before the cores are counted, which costs a system call (under
  // a hypervisor a good part of a small call's time).
  if (requested == 1 || (requested <= 0 && work < kWorkForHelpers)) return 1;
  // The pool has a worker per core beside the caller: more threads than
  // cores would only wait for each other.
  const int cores = usable_cores();
  if (requested > 0) return requested < cores ? requested : cores;
  // Calls made at once from several host threads share the cores.
  const int share = std::max(1, cores / (1 + teams_alive.load(std::memory_order_relaxed)));
  const double useful = work / kWorkPerThread;
  return useful < share ? static_cast<int>(useful) : share;
}

bool ThreadTeam::run(std::int64_t units, FunctionRef<void(std::int64_t)> work,
                     FunctionRef<bool()> poll) {
  return run_on_pool(helpers_, units, work, poll);
}

bool ThreadTeam::run_polling_to_end(std::int64_t units, FunctionRef<void(std::int64_t)> work,
                                    FunctionRef<bool()> poll) {
  return run_on_pool_polling_to_end(helpers_, units, work, poll);
}

}  // namespace drovel
