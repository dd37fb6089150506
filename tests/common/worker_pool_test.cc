// The process's worker pool under the threaded routines: many host threads
// calling at once get the single-threaded bytes, every unit runs once, a stop
// through poll holds, a forked child (with the parent's workers gone) or a
// process that cannot start threads still gets its work done, and exit()
// during calls ends the process cleanly.
//
// Under ThreadSanitizer (not part of CI): configure a build directory with
// -DCMAKE_BUILD_TYPE=Debug -DDROVEL_JAVA=OFF and -fsanitize=thread in
// CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS and CMAKE_SHARED_LINKER_FLAGS,
// then build and run worker_pool_test there.
#include "common/worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/thread_team.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Clock = std::chrono::steady_clock;

// One threaded operation on its own image, and the bytes one thread gives.
struct Call {
  enum Kind { kStack, kVolume, kEdges, kStack16 } kind;
  int x, y, z;
  Bytes input, want;
};

void run_call(const Call& c, const unsigned char* lut8, const unsigned char* lut16, int threads,
              Bytes* image) {
  switch (c.kind) {
    case Call::kStack:
      drovel_smoothing2d_threaded(nullptr, nullptr, 0, image->data(), 1.5f, 1.5f, c.x, c.y, c.z,
                                  lut8, 0, threads);
      break;
    case Call::kVolume:
      drovel_smoothing3d_threaded(nullptr, nullptr, 0, image->data(), 1, 1, 1, c.x, c.y, c.z, lut8,
                                  1, threads);
      break;
    case Call::kEdges:
      drovel_edges_threaded(0, image->data(), 0, 1, 2775, 20, c.x, c.y, 0, threads);
      break;
    case Call::kStack16:
      drovel_smoothing2d_threaded_u16(nullptr, nullptr, 0,
                                      reinterpret_cast<unsigned short*>(image->data()), 2, 2, c.x,
                                      c.y, c.z, lut16, 0, threads);
      break;
  }
}

class WorkerPool : public ::testing::Test {
 protected:
  WorkerPool() : lut8_(20, 2) { setup_brightness_lut_u16(&lut16_, 300, 2); }
  ~WorkerPool() override { free_brightness_lut_u16(lut16_); }

  std::vector<Call> calls() {
    std::vector<Call> list = {{Call::kStack, 131, 77, 3, {}, {}},
                              {Call::kVolume, 41, 37, 19, {}, {}},
                              {Call::kEdges, 143, 119, 1, {}, {}},
                              {Call::kStack16, 97, 88, 2, {}, {}}};
    for (std::size_t i = 0; i < list.size(); ++i) {
      Call& c = list[i];
      const int sample_bytes = c.kind == Call::kStack16 ? 2 : 1;
      c.input = test::blocky_image(c.x * sample_bytes, c.y, c.z, static_cast<std::uint32_t>(i), 12);
      c.want = c.input;
      run_call(c, lut8_.get(), lut16_, 1, &c.want);
    }
    return list;
  }

  test::Lut lut8_;
  unsigned char* lut16_ = nullptr;
};

TEST_F(WorkerPool, ConcurrentCallersGetTheSingleThreadedBytes) {
  const std::vector<Call> list = calls();
  constexpr int kHosts = 12, kRounds = 6;
  const int thread_counts[] = {2, 0, 15, 4, 64, 3};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      for (int round = 0; round < kRounds; ++round) {
        const Call& c = list[(h + round) % list.size()];
        Bytes image = c.input;
        run_call(c, lut8_.get(), lut16_, thread_counts[(h * 5 + round) % 6], &image);
        if (image != c.want) ++mismatches;
      }
    });
  }
  for (auto& t : hosts) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Each of `threads` units waits for all of them to have started: true when
// they were all under way at once, on as many threads.
bool units_meet(int threads) {
  drovel::ThreadTeam team(threads);
  std::atomic<int> started{0};
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::atomic<bool> met{true};
  team.run(
      threads,
      [&](std::int64_t) {
        ++started;
        while (started.load() < threads)
          if (Clock::now() > deadline) {
            met = false;
            return;
          }
      },
      [] { return true; });
  return met.load();
}

bool two_units_meet() { return units_meet(2); }

TEST(ThreadTeam, RunsUnitsOnTheWorkersOncePerUnit) {
  if (drovel::usable_cores() < 2) GTEST_SKIP() << "one core: no worker to meet";
  EXPECT_TRUE(two_units_meet()) << "the second unit never ran beside the first";

  drovel::ThreadTeam wide(15);
  for (std::int64_t units : {2, 3, 17, 1000}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(units));
    EXPECT_TRUE(wide.run(
        units, [&](std::int64_t u) { ++runs[static_cast<std::size_t>(u)]; }, [] { return true; }));
    for (std::int64_t u = 0; u < units; ++u)
      ASSERT_EQ(runs[static_cast<std::size_t>(u)].load(), 1) << "unit " << u << " of " << units;
  }
}

// Once the workers sleep, a call that wants them all must wake every one:
// the first to join wakes the rest at once.
TEST(ThreadTeam, ACallAfterIdleTimeWakesEveryWorker) {
  const int cores = drovel::usable_cores();
  if (cores < 2) GTEST_SKIP() << "one core: no worker to wake";
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(units_meet(cores)) << "round " << round << ": not all " << cores << " met";
  }
}

TEST(ThreadTeam, AFalsePollStopsFurtherUnits) {
  drovel::ThreadTeam team(8);
  constexpr std::int64_t kUnits = 20000;
  std::atomic<std::int64_t> ran{0};
  std::atomic<bool> returned{false}, late{false};
  const std::thread::id caller = std::this_thread::get_id();
  bool foreign_poll = false;
  int polls = 0;
  std::int64_t ran_at_stop = 0;
  const bool complete = team.run(
      kUnits,
      [&](std::int64_t) {
        if (returned.load()) late = true;
        ++ran;
        const auto until = Clock::now() + std::chrono::microseconds(20);
        while (Clock::now() < until) {
        }
      },
      [&] {
        if (std::this_thread::get_id() != caller) foreign_poll = true;
        if (++polls < 5) return true;
        ran_at_stop = ran.load();
        return false;
      });
  returned = true;
  EXPECT_FALSE(complete);
  EXPECT_EQ(polls, 5);
  EXPECT_FALSE(foreign_poll);
  // Once the poll says stop, no unit starts: only those the 7 helpers held
  // then may still finish, however the threads were scheduled.
  EXPECT_LE(ran.load(), ran_at_stop + 7);
  EXPECT_LT(ran.load(), kUnits);
  // The next run on the same pool shows any unit of the stopped one that
  // was still to come.
  std::atomic<int> next{0};
  EXPECT_TRUE(team.run(
      64, [&](std::int64_t) { ++next; }, [] { return true; }));
  EXPECT_EQ(next.load(), 64);
  EXPECT_FALSE(late.load()) << "a unit ran after run() had returned";
}

// Units that wait on the caller's polls (a stack's slices wait on its
// reports) still end when the caller's own units are over first: it goes on
// polling until the helpers' last units are done, and only it polls.
TEST(ThreadTeam, TheCallerPollsToTheEndForUnitsThatWaitOnIt) {
  for (int threads : {1, 2, 8}) {
    drovel::ThreadTeam team(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> polls{0};
    std::atomic<std::int64_t> ran{0};
    bool foreign_poll = false;
    constexpr std::int64_t kUnits = 64;
    const bool complete = team.run_polling_to_end(
        kUnits,
        [&](std::int64_t) {
          ++ran;
          if (std::this_thread::get_id() == caller) return;
          // A helper's unit ends only after a poll made since it began.
          const int seen = polls.load();
          while (polls.load() == seen) std::this_thread::yield();
        },
        [&] {
          if (std::this_thread::get_id() != caller) foreign_poll = true;
          ++polls;
          return true;
        });
    EXPECT_TRUE(complete) << threads;
    EXPECT_EQ(ran.load(), kUnits) << threads;
    EXPECT_FALSE(foreign_poll) << threads;
  }
}

// The automatic count of a large call: every core alone, a fair share of
// them while other teams run (single-threaded ones too), and back once they
// end; a count asked for is not shared, and small work runs alone.
TEST(ThreadCount, AutomaticCountSharesTheCoresWithTeamsAlive) {
  const int cores = drovel::usable_cores();
  if (cores < 2) GTEST_SKIP() << "one core: nothing to share";
  constexpr double kLarge = 1e12;
  EXPECT_EQ(drovel::resolve_thread_count(0, kLarge), cores);
  {
    const drovel::ThreadTeam single(1);
    EXPECT_EQ(drovel::resolve_thread_count(0, kLarge), std::max(1, cores / 2));
    const drovel::ThreadTeam wide(cores);
    EXPECT_EQ(drovel::resolve_thread_count(0, kLarge), std::max(1, cores / 3));
    EXPECT_EQ(drovel::resolve_thread_count(2, kLarge), std::min(2, cores));
    EXPECT_EQ(drovel::resolve_thread_count(0, 1e3), 1);
  }
  EXPECT_EQ(drovel::resolve_thread_count(0, kLarge), cores);
}

// The child of a fork has none of the parent's workers; other host threads
// were calling into the pool as the fork came, so one of them may have held
// its lock. alarm() turns a hang into a failure.
TEST_F(WorkerPool, AForkedChildRunsThreadedCalls) {
#if defined(__SANITIZE_THREAD__) || defined(DROVEL_THREAD_SANITIZER)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads after a multi-threaded fork";
#endif
#ifdef __SANITIZE_ADDRESS__
  // GCC 12's AddressSanitizer does not hold its allocator across fork(): a
  // child forked while other threads allocate may hang in it.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe with other threads running";
#endif
  const std::vector<Call> list = calls();
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  for (int h = 0; h < 3; ++h) {
    hosts.emplace_back([&, h] {
      while (!stop.load()) {
        Bytes image = list[static_cast<std::size_t>(h)].input;
        run_call(list[static_cast<std::size_t>(h)], lut8_.get(), lut16_, 15, &image);
      }
    });
  }
  for (int fork_number = 0; fork_number < 4; ++fork_number) {
    const test::ChildResult r = test::run_in_child([&] {
      alarm(60);
      for (const Call& c : list) {
        Bytes image = c.input;
        run_call(c, lut8_.get(), lut16_, 6, &image);
        if (image != c.want) _exit(1);
      }
      if (drovel::usable_cores() > 1 && !two_units_meet()) _exit(2);  // no workers of its own
      _exit(0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << "fork " << fork_number << ": " << r;
  }
  stop = true;
  for (auto& t : hosts) t.join();
}

// exit() while other threads are inside threaded calls, as System.exit or
// the end of an interpreter may come: nothing joins or destroys the pool on
// the way out, so the process ends cleanly.
TEST_F(WorkerPool, ExitWhileCallsAreUnderWay) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer cannot start threads after a multi-threaded fork";
#endif
  const std::vector<Call> list = calls();
  const test::ChildResult r = test::run_in_child([&] {
    alarm(60);
    std::atomic<int> calls_made{0};
    for (const Call& c : list) {
      std::thread([&, image = new Bytes(c.input)] {
        for (;;) {
          run_call(c, lut8_.get(), lut16_, 15, image);
          ++calls_made;
        }
      }).detach();
    }
    while (calls_made.load() < 8) std::this_thread::yield();
    std::exit(0);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r;
}

// Threads that cannot start (no address space for their stacks) leave the
// calls to the caller. The child's pool is its own, made after the limit.
TEST_F(WorkerPool, CallsRunWhenNoThreadCanStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
  const std::vector<Call> list = calls();
  const test::ChildResult r = test::run_in_child([&] {
    alarm(60);
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    // Room for the heap to grow a little, none for an 8 MiB thread stack.
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (4 << 20);
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
    // Stacks cached from the parent's threads may still start a few: take
    // them all with threads that never end.
    for (int started = 0;; ++started) {
      if (started == 100) _exit(4);  // the limit lets threads start
      try {
        std::thread([] { pause(); }).detach();
      } catch (const std::exception&) {
        break;
      }
    }
    for (const Call& c : list) {
      Bytes image = c.input;
      run_call(c, lut8_.get(), lut16_, 8, &image);
      if (image != c.want) _exit(1);
    }
    _exit(0);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r;
#endif
}

}  // namespace
