// The thread team of the threaded smoothing routines.
#include "common/thread_team.h"

#include <exception>

namespace drovel {

int resolve_thread_count(int requested, double work) {
  constexpr double kWorkPerThread = 4e6;
  const unsigned cores = std::thread::hardware_concurrency();
  int threads = cores > 0 ? static_cast<int>(cores) : 1;
  // More threads than this only cost: each takes a stack and a start.
  if (requested > 0)
    return requested < kThreadsPerCore * threads ? requested : kThreadsPerCore * threads;
  const double useful = work / kWorkPerThread;
  if (useful < threads) threads = useful < 1 ? 1 : static_cast<int>(useful);
  return threads;
}

ThreadTeam::ThreadTeam(int threads) {
  for (int i = 1; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { worker(); });
    } catch (const std::exception&) {  // no thread, or no room to keep one
      break;                           // run with the threads there are
    }
  }
}

ThreadTeam::~ThreadTeam() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadTeam::take_units() {
  for (;;) {
    const std::int64_t unit = next_.fetch_add(1);
    if (unit >= units_) return;
    (*work_)(unit);
  }
}

void ThreadTeam::worker() {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    take_units();
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) finished_.notify_all();
  }
}

bool ThreadTeam::run(std::int64_t units, FunctionRef<void(std::int64_t)> work,
                     FunctionRef<bool()> poll) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    units_ = units;
    next_.store(0);
    busy_ = static_cast<int>(threads_.size());
    ++generation_;
  }
  wake_.notify_all();
  bool complete = true;
  for (;;) {
    const std::int64_t unit = next_.fetch_add(1);
    if (unit >= units) break;
    work(unit);
    if (!poll()) {
      // Every later fetch_add lands past the end, so no worker starts more.
      next_.store(units);
      complete = false;
      break;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return busy_ == 0; });
  return complete;
}

}  // namespace drovel
