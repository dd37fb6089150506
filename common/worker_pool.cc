// The process-wide worker pool.
//
// Its life: the first threaded call makes it, and nothing ever destroys it.
// At process exit (System.exit in a JVM, the end of a Python interpreter) the
// workers are asleep, or finishing a unit for a call still under way on
// another thread; the process ends them. A destructor that stopped and
// joined them would run among the static destructors, after the host may
// have torn down what such a call still uses, and could wait forever on a
// call that never returns. Asleep, a worker blocks every asynchronous signal
// and waits in the C library, so it does not wake even if the library is
// unloaded beneath it.
//
// After fork() the child has only the forking thread. A handler run in the
// child forgets the pool without touching it (a worker may have held its
// mutex at the fork), and the child's first threaded call makes a new one.
#include "common/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace drovel {
namespace {

// One call's units while they are handed out; it lives in the caller's frame.
struct Job {
  Job(const FunctionRef<void(std::int64_t)>& work, std::int64_t units, int max_helpers)
      : work(work), units(units), max_helpers(max_helpers) {}

  const FunctionRef<void(std::int64_t)>& work;
  const std::int64_t units;
  const int max_helpers;
  std::atomic<std::int64_t> next{0};
  // Raised under the pool's mutex; a helper lowers it without, as its last
  // touch of the job, and the caller reads it to see when the last has left.
  std::atomic<int> helpers{0};
  Job* link = nullptr;  // under the pool's mutex

  bool has_units() const { return next.load(std::memory_order_relaxed) < units; }

  void take_units() {
    for (std::int64_t unit; (unit = next.fetch_add(1)) < units;) work(unit);
  }

  // The caller's share, polling after each unit; false when poll stopped it.
  bool take_units_polling(const FunctionRef<bool()>& poll) {
    for (std::int64_t unit; (unit = next.fetch_add(1)) < units;) {
      work(unit);
      if (!poll()) {
        // Every later fetch_add lands past the end, so nobody starts more.
        next.store(units);
        return false;
      }
    }
    return true;
  }
};

// A worker that joins a job wakes at most this many more: the wakes spread
// out as a tree instead of costing the caller one system call per thread.
// Where the jobs want every sleeping worker, the first to join wakes them
// all with one call instead: each level of the tree waits for its woken
// threads to run, which makes the last helpers of a large call late.
constexpr int kWakesPerJoin = 2;

// A worker without a job watches for one this long before it sleeps, and a
// caller whose units are done watches this long for its helpers to leave:
// consecutive calls (a stack's slices, an edge operation's passes) then
// find the workers awake, and a call's end costs no wake; a woken thread
// often comes after a small call is over, a watching one joins at once.
constexpr auto kWorkerWatch = std::chrono::microseconds(200);
constexpr auto kCallerWatch = std::chrono::microseconds(50);

class Pool {
 public:
  // Starts up to `workers` threads; fewer when the system refuses more.
  void start(int workers);
  bool run(int helpers, std::int64_t units, const FunctionRef<void(std::int64_t)>& work,
           const FunctionRef<bool()>& poll, bool poll_to_end);

 private:
  void work_forever();
  void await_job(std::unique_lock<std::mutex>& lock);
  Job* pick_job();
  int take_wakes(int most, int coming);
  int take_wakes_of_joiner(bool* everyone);
  void unlink(Job* job);

  // Guards the job list, the counts below and each job's helper count.
  std::mutex mutex_;
  std::condition_variable wake_;
  // Told when a job's last helper has left, for callers that stopped
  // watching for it; each checks its own job.
  std::condition_variable left_;
  Job* jobs_ = nullptr;
  int threads_ = 1;                       // the workers and one caller: no more run at once
  int busy_ = 0;                          // callers with a posted job, and helpers inside a job
  int watching_ = 0;                      // workers watching for a job
  int sleeping_ = 0;                      // workers waiting on wake_
  int wakes_ = 0;                         // wakes sent that no worker has taken yet
  std::atomic<std::uint64_t> posted_{0};  // jobs posted so far, for the watchers
};

void Pool::start(int workers) {
  // Workers take no asynchronous signal: those are the host's, for its own
  // threads. Faults still reach the host's handlers. A thread inherits the
  // mask of the one that starts it. (On Linux sigprocmask sets the calling
  // thread's mask, as pthread_sigmask does, whose symbol is too new for the
  // oldest glibc the plugin's copy of the library loads on.)
  sigset_t blocked, old;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&blocked, fault);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  int started = 0;
  for (; started < workers; ++started) {
    try {
      std::thread([this] { work_forever(); }).detach();
    } catch (const std::exception&) {  // no thread, or no room to keep one
      break;                           // run with the threads there are
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  threads_ = started + 1;
}

// The job with units left and room for a helper that has the fewest, so that
// calls made at the same time share the workers; none while callers and
// helpers already fill the cores. With the mutex held.
Job* Pool::pick_job() {
  if (busy_ >= threads_) return nullptr;
  Job* best = nullptr;
  for (Job* j = jobs_; j != nullptr; j = j->link) {
    const int h = j->helpers.load(std::memory_order_relaxed);
    if (h < j->max_helpers && j->has_units() &&
        (best == nullptr || h < best->helpers.load(std::memory_order_relaxed)))
      best = j;
  }
  return best;
}

// How many sleeping workers to wake, at most `most`, for the helpers the
// jobs still want beyond `coming` on their way and the watchers; counted as
// sent. With the mutex held.
int Pool::take_wakes(int most, int coming) {
  int wanted = -wakes_ - watching_ - coming;
  for (Job* j = jobs_; j != nullptr; j = j->link)
    if (j->has_units()) wanted += j->max_helpers - j->helpers.load(std::memory_order_relaxed);
  const int n =
      std::max(0, std::min({most, wanted, sleeping_ - wakes_, threads_ - busy_ - coming}));
  wakes_ += n;
  return n;
}

// The wakes a worker joining a job sends: every sleeper, where the jobs
// want them all, else at most kWakesPerJoin. With the mutex held.
int Pool::take_wakes_of_joiner(bool* everyone) {
  const int wanted = take_wakes(threads_, 1);
  *everyone = wanted > 1 && wakes_ == sleeping_;
  if (*everyone) return wanted;
  const int kept = std::min(wanted, kWakesPerJoin);
  wakes_ -= wanted - kept;
  return kept;
}

void Pool::unlink(Job* job) {
  for (Job** j = &jobs_; *j != nullptr; j = &(*j)->link) {
    if (*j == job) {
      *j = job->link;
      return;
    }
  }
}

// Watches for a job to be posted, then sleeps until woken. Called and
// returns with the mutex held.
void Pool::await_job(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t seen = posted_.load(std::memory_order_relaxed);
  ++watching_;
  lock.unlock();
  const auto start = std::chrono::steady_clock::now();
  bool posted = false;
  while (!posted && std::chrono::steady_clock::now() - start < kWorkerWatch) {
    std::this_thread::yield();
    posted = posted_.load(std::memory_order_relaxed) != seen;
  }
  lock.lock();
  --watching_;
  // Posts are made under the mutex: one made as the watch ended shows here.
  if (posted || posted_.load(std::memory_order_relaxed) != seen) return;
  ++sleeping_;
  wake_.wait(lock, [this] { return wakes_ > 0; });
  --wakes_;
  --sleeping_;
}

void Pool::work_forever() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* job = pick_job();
    if (job == nullptr) {
      await_job(lock);
      continue;
    }
    // Wake others before joining, so that the job's caller never waits for
    // a helper busy waking.
    bool everyone = false;
    if (const int wakes = take_wakes_of_joiner(&everyone)) {
      lock.unlock();
      if (everyone)
        wake_.notify_all();
      else
        for (int i = 0; i < wakes; ++i) wake_.notify_one();
      lock.lock();
      if ((job = pick_job()) == nullptr) continue;
    }
    job->helpers.fetch_add(1, std::memory_order_relaxed);
    ++busy_;
    lock.unlock();
    job->take_units();
    // The last touch of the job, before the mutex: once the caller sees no
    // helper it may return and the job is gone, and it need not wait for
    // every helper to have had the mutex in turn.
    const bool last = job->helpers.fetch_sub(1, std::memory_order_acq_rel) == 1;
    lock.lock();
    --busy_;
    if (last) left_.notify_all();
  }
}

bool Pool::run(int helpers, std::int64_t units, const FunctionRef<void(std::int64_t)>& work,
               const FunctionRef<bool()>& poll, bool poll_to_end) {
  Job job(work, units, static_cast<int>(std::min<std::int64_t>(helpers, units - 1)));
  int wakes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.link = jobs_;
    jobs_ = &job;
    ++busy_;
    posted_.fetch_add(1, std::memory_order_relaxed);
    wakes = take_wakes(1, 0);
  }
  if (wakes > 0) wake_.notify_one();
  const bool complete = job.take_units_polling(poll);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unlink(&job);  // no worker joins from now on
    --busy_;
  }
  if (poll_to_end) {
    // The helpers' units may wait on the caller's polls: no sleep here.
    while (job.helpers.load(std::memory_order_acquire) > 0) {
      poll();
      std::this_thread::yield();
    }
    return complete;
  }
  const auto start = std::chrono::steady_clock::now();
  while (job.helpers.load(std::memory_order_acquire) > 0 &&
         std::chrono::steady_clock::now() - start < kCallerWatch)
    std::this_thread::yield();
  if (job.helpers.load(std::memory_order_acquire) > 0) {
    // The last helper tells left_ under the mutex, after its decrement, so
    // the check under the mutex cannot miss it.
    std::unique_lock<std::mutex> lock(mutex_);
    left_.wait(lock, [&] { return job.helpers.load(std::memory_order_acquire) == 0; });
  }
  return complete;
}

std::atomic<Pool*> the_pool{nullptr};
std::atomic<bool> fork_handler_set{false};

void forget_pool_in_child() { the_pool.store(nullptr, std::memory_order_relaxed); }

// The pool, made on first use; null when there is no memory for it.
Pool* pool() {
  Pool* p = the_pool.load(std::memory_order_acquire);
  if (p != nullptr) return p;
  // Before the pool exists, so that no child can inherit one unforgotten;
  // without the handler there is no pool, and every call runs alone. Two
  // first calls at once may both register it, which does no harm.
  if (!fork_handler_set.load()) {
    if (pthread_atfork(nullptr, nullptr, forget_pool_in_child) != 0) return nullptr;
    fork_handler_set.store(true);
  }
  Pool* fresh = new (std::nothrow) Pool;
  if (fresh == nullptr) return nullptr;
  if (!the_pool.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) {
    delete fresh;  // another thread made one first
    return p;
  }
  fresh->start(usable_cores() - 1);
  return fresh;
}

}  // namespace

int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

bool run_on_pool(int helpers, std::int64_t units, FunctionRef<void(std::int64_t)> work,
                 FunctionRef<bool()> poll) {
  Pool* p = helpers > 0 && units > 1 ? pool() : nullptr;
  if (p != nullptr) return p->run(helpers, units, work, poll, false);
  Job alone(work, units, 0);
  return alone.take_units_polling(poll);
}

bool run_on_pool_polling_to_end(int helpers, std::int64_t units,
                                FunctionRef<void(std::int64_t)> work, FunctionRef<bool()> poll) {
  Pool* p = helpers > 0 && units > 1 ? pool() : nullptr;
  if (p != nullptr) return p->run(helpers, units, work, poll, true);
  Job alone(work, units, 0);
  return alone.take_units_polling(poll);
}

}  // namespace drovel
