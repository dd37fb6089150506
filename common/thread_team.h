// A team of worker threads for one call: the caller hands it numbered units
// of work, takes part itself, and gets control back when all are done. Only
// the caller runs the `poll` callback, so host calls stay on its thread.
#ifndef DROVEL_SMOOTHING_THREAD_TEAM_H
#define DROVEL_SMOOTHING_THREAD_TEAM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/function_ref.h"

namespace drovel {

// Threads to run `work` units of work (pixels x window terms) on: a
// positive `requested` as it is, up to kThreadsPerCore per core; 0 means one per core, but no more
// than keep each thread busy for about a millisecond, since starting one costs about a tenth of
// that.
int resolve_thread_count(int requested, double work);

// A requested count is capped at this many threads per core.
constexpr int kThreadsPerCore = 4;

class ThreadTeam {
 public:
  // Starts up to threads - 1 workers; fewer when the system refuses more.
  explicit ThreadTeam(int threads);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  // Runs work(0) .. work(units - 1), each once, on the team and the caller;
  // the caller runs poll() after each unit it finishes. When poll returns
  // false no further unit is started; run returns once the units under way
  // are done, and tells whether every unit ran.
  bool run(std::int64_t units, FunctionRef<void(std::int64_t)> work, FunctionRef<bool()> poll);

 private:
  void worker();
  void take_units();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  int busy_ = 0;
  const FunctionRef<void(std::int64_t)>* work_ = nullptr;
  std::int64_t units_ = 0;
  std::atomic<std::int64_t> next_{0};
};

}  // namespace drovel

#endif
