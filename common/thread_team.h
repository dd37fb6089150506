// A team for one threaded call: the caller hands it numbered units of work,
// takes part itself, and gets control back when all are done. The team's
// other members are the process's worker threads (common/worker_pool.h), so
// making a team starts no thread. Only the caller runs the `poll` callback,
// so host calls stay on its thread.
#ifndef DROVEL_SMOOTHING_THREAD_TEAM_H
#define DROVEL_SMOOTHING_THREAD_TEAM_H

#include <cstdint>

#include "common/function_ref.h"

namespace drovel {

// Threads to run `work` units of work (pixels x window terms) on: a
// positive `requested` as it is, up to one per usable core; 0 means one
// thread for small work and, above it, as many as the work keeps busy, up to
// one per core, or a fair share of the cores while other teams run
// (common/thread_team.cc has the figures).
int resolve_thread_count(int requested, double work);

class ThreadTeam {
 public:
  // Up to threads - 1 workers help each run, as many as are free then.
  explicit ThreadTeam(int threads);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  // Runs work(0) .. work(units - 1), each once, on the team and the caller;
  // the caller runs poll() after each unit it finishes. When poll returns
  // false no further unit is started; run returns once the units under way
  // are done, and tells whether every unit ran.
  bool run(std::int64_t units, FunctionRef<void(std::int64_t)> work, FunctionRef<bool()> poll);
  // The same, with poll() run by the caller until the last unit is over,
  // its own units done (common/worker_pool.h, run_on_pool_polling_to_end).
  bool run_polling_to_end(std::int64_t units, FunctionRef<void(std::int64_t)> work,
                          FunctionRef<bool()> poll);

 private:
  int helpers_;
};

}  // namespace drovel

#endif
