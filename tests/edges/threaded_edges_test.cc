// The threaded edge operation: the bytes of the literal oracle for every
// thread count, mask and output.
#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/stage_scheduler.h"
#include "common/thread_team.h"

#include "edges_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

// The scheduler of a test, set once it is made (the stages refer to it).
struct StageSchedulerRef {
  drovel::StageScheduler* scheduler = nullptr;
  drovel::StageScheduler* operator->() const { return scheduler; }
};

TEST(ThreadedEdges, MatchTheOracleForEveryThreadCount) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  ASSERT_EQ(camera.size(), 512u * 512u);
  struct Case {
    bool small, principle, thin;
    int drawing_mode;
  };
  const Case cases[] = {{false, false, true, 0},
                        {false, false, false, 1},
                        {true, false, true, 1},
                        {false, true, false, 0},
                        {true, true, false, 0}};
  for (const Case& c : cases) {
    const Bytes want =
        oracle::detect_edges(camera, x, y, 20, c.small, c.principle, c.thin, 2775, c.drawing_mode);
    for (int threads : {1, 2, 5, 0}) {
      Bytes got = camera;
      drovel_edges_threaded(c.small, got.data(), c.principle, c.thin, 2775, 20, x, y,
                            c.drawing_mode, threads);
      EXPECT_EQ(got, want) << "small " << c.small << " principle " << c.principle << " thin "
                           << c.thin << " threads " << threads;
    }
  }
}

// Thinning runs behind the localisation's bands of rows: images of one to
// several bands, and more threads than bands.
TEST(ThreadedEdges, SmallAndOddImagesMatchTheOracle) {
  std::mt19937 rng(4);
  const int thread_counts[] = {3, 2, 16};
  for (int round = 0; round < 60; ++round) {
    const int x = 1 + static_cast<int>(rng() % 90);
    const int y = 1 + static_cast<int>(rng() % (round < 30 ? 40 : 130));
    const bool small = round % 2 == 0;
    const Bytes image = round % 3 == 2 ? test::random_image(static_cast<size_t>(x) * y, round)
                                       : test::blocky_image(x, y, 1, round, 20);
    const Bytes want = oracle::detect_edges(image, x, y, 15, small, false, true, 2650, 0);
    Bytes got = image;
    const int threads = thread_counts[round % 3];
    drovel_edges_threaded(small, got.data(), 0, 1, 2650, 15, x, y, 0, threads);
    ASSERT_EQ(got, want) << "round " << round << ": " << x << "x" << y << " threads " << threads;
  }
}

// On one thread the thinning takes the bands of rows itself as it needs
// them; the last band, below its scan area, must still be localised (its
// marks filled) before drawing: heights just past a multiple of the band.
TEST(ThreadedEdges, BandsBelowTheThinningAreDrawnRight) {
  for (int y : {17, 19, 20, 33, 36, 49}) {
    const int x = 40;
    const Bytes image = test::blocky_image(x, y, 1, static_cast<std::uint32_t>(y), 20);
    for (int mode : {0, 1}) {
      Bytes got = image;
      drovel_edges_threaded(0, got.data(), 0, 1, 2650, 15, x, y, mode, 1);
      ASSERT_EQ(got, oracle::detect_edges(image, x, y, 15, false, false, true, 2650, mode))
          << x << "x" << y << " mode " << mode;
    }
  }
}

// The edge strength shares out its response and rescale by bands: every
// thread count gives the oracle's bytes, and the 16-bit strength that of
// one thread, on heights of one to many bands, with geometric thresholds
// whose responses take the multiply and shift and the division.
TEST(ThreadedEdges, EdgeStrengthMatchesForEveryThreadCount) {
  struct Case {
    int x, y, max_no;
    bool small;
  };
  const Case cases[] = {{512, 512, 2775, false}, {512, 512, 0, true},   {61, 17, 2650, false},
                        {90, 130, 2650, true},   {300, 77, 60000, false}, {5, 5, 2775, false}};
  int camera_x = 0, camera_y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &camera_x, &camera_y);
  for (const Case& c : cases) {
    const Bytes image = c.x == camera_x && c.y == camera_y
                            ? camera
                            : test::blocky_image(c.x, c.y, 1, static_cast<std::uint32_t>(c.max_no), 20);
    ASSERT_EQ(image.size(), static_cast<size_t>(c.x) * c.y);
    const Bytes want = oracle::detect_edges(image, c.x, c.y, 20, c.small, true, false, c.max_no, 0);
    std::vector<unsigned short> want16(image.begin(), image.end());
    for (auto& v : want16) v = static_cast<unsigned short>(v * 257);
    const std::vector<unsigned short> wide = want16;
    drovel_edges_threaded_u16(c.small, want16.data(), 1, 0, c.max_no, 20, c.x, c.y, 0, 1);
    for (int threads : {1, 2, 3, 7, 16, 0}) {
      Bytes got = image;
      drovel_edges_threaded(c.small, got.data(), 1, 0, c.max_no, 20, c.x, c.y, 0, threads);
      EXPECT_EQ(got, want) << c.x << "x" << c.y << " max_no " << c.max_no << " threads "
                           << threads;
      std::vector<unsigned short> got16 = wide;
      drovel_edges_threaded_u16(c.small, got16.data(), 1, 0, c.max_no, 20, c.x, c.y, 0, threads);
      EXPECT_EQ(got16, want16) << "16 bits " << c.x << "x" << c.y << " max_no " << c.max_no
                               << " threads " << threads;
    }
  }
}

// Tall images of dense edges, many thinning bands a thread: guesses,
// settles and take-overs of neighbouring bands overlap on several threads,
// call after call. The settles re-check every guess, so a guess spoilt by
// a race leaves the map right: the checks of the bands' order and bounds
// (sanitizer and debug builds) and ThreadSanitizer are what see one here.
TEST(ThreadedEdges, ManyThinningBandsOverlapRightAtEveryThreadCount) {
  struct Case {
    int x, y, noise;
  };
  for (const Case& c : {Case{120, 1400, 40}, Case{300, 700, 12}}) {
    const Bytes image = test::blocky_image(c.x, c.y, 1, static_cast<std::uint32_t>(c.y), c.noise);
    const Bytes want = oracle::detect_edges(image, c.x, c.y, 20, false, false, true, 2775, 0);
    for (int round = 0; round < 3; ++round)
      for (int threads : {2, 3, 4, 8, 15}) {
        Bytes got = image;
        drovel_edges_threaded(0, got.data(), 0, 1, 2775, 20, c.x, c.y, 0, threads);
        ASSERT_EQ(got, want) << c.x << "x" << c.y << " threads " << threads << " round " << round;
      }
  }
}

// The scheduler the threaded edges run on: stages of the shapes the edges
// use (runs of units without inputs, units needing neighbours of the stage
// before, units in order, one at a time, a unit that waits inside by
// helping), each unit run once and only after what it declares it needs,
// at several thread counts and unit counts, as on one thread.
TEST(StageScheduler, EveryUnitRunsOnceAfterItsInputs) {
  for (std::int64_t n : {0, 1, 2, 7, 50}) {
    for (int threads : {1, 2, 3, 8}) {
      enum { kFirst, kBeside, kInOrder, kOneAtATime, kWaits, kLast, kCount };
      std::vector<std::unique_ptr<std::atomic<int>[]>> runs;
      for (int s = 0; s < kCount; ++s) {
        runs.emplace_back(new std::atomic<int>[n + 1]);
        for (std::int64_t u = 0; u <= n; ++u) runs[s][u] = 0;
      }
      std::atomic<int> early{0}, overlapping{0}, in_one{0};
      StageSchedulerRef sched;
      auto has_run = [&](int s, std::int64_t u) { return sched->done(s, u); };
      auto record = [&](int s, std::int64_t u, bool inputs_done) {
        if (!inputs_done) ++early;
        ++runs[s][u];
      };
      auto beside_ready = [&](std::int64_t u) {
        for (std::int64_t k = std::max<std::int64_t>(u - 1, 0); k <= std::min(u + 1, n - 1); ++k)
          if (!has_run(kFirst, k)) return false;
        return true;
      };
      auto first = [&](std::int64_t u) { record(kFirst, u, true); };
      auto beside = [&](std::int64_t u) { record(kBeside, u, beside_ready(u)); };
      auto own_ready = [&](std::int64_t u) { return has_run(kBeside, u); };
      auto in_order = [&](std::int64_t u) { record(kInOrder, u, has_run(kBeside, u)); };
      auto after_in_order = [&](std::int64_t u) { return has_run(kInOrder, u); };
      auto one_at_a_time = [&](std::int64_t u) {
        if (++in_one > 1) ++overlapping;
        record(kOneAtATime, u, has_run(kInOrder, u) && (u == 0 || has_run(kOneAtATime, u - 1)));
        // Long enough for the next unit to be taken, were it not held back.
        for (int k = 0; k < 20; ++k) std::this_thread::yield();
        --in_one;
      };
      auto waits = [&](std::int64_t u) {
        sched->help_until([&] { return sched->done_count(kOneAtATime) == n; });
        record(kWaits, u, sched->done_count(kOneAtATime) == n);
      };
      auto after_waits = [&](std::int64_t) { return has_run(kWaits, 0); };
      auto last = [&](std::int64_t u) { record(kLast, u, has_run(kWaits, 0)); };
      drovel::Stage stages[kCount];
      stages[kFirst] = {n, first, nullptr, drovel::Stage::kAnyOrder, 3};
      stages[kBeside] = {n, beside, beside_ready, drovel::Stage::kAnyOrder, 1, kFirst};
      stages[kInOrder] = {n, in_order, own_ready, drovel::Stage::kInOrder};
      stages[kOneAtATime] = {n, one_at_a_time, after_in_order, drovel::Stage::kOneAtATime, 1, -1,
                             true};
      stages[kWaits] = {1, waits};
      stages[kLast] = {n, last, after_waits};
      drovel::StageScheduler scheduler(stages, kCount, threads);
      sched.scheduler = &scheduler;
      ASSERT_TRUE(scheduler.ready());
      drovel::ThreadTeam team(threads);
      ASSERT_TRUE(scheduler.run(team, [] { return true; }));
      for (int s = 0; s < kCount; ++s)
        for (std::int64_t u = 0; u < (s == kWaits ? 1 : n); ++u)
          ASSERT_EQ(runs[s][u].load(), 1) << "stage " << s << " unit " << u << " of " << n
                                          << ", threads " << threads;
      EXPECT_EQ(early.load(), 0) << n << " units, threads " << threads;
      EXPECT_EQ(overlapping.load(), 0) << n << " units, threads " << threads;
      EXPECT_EQ(scheduler.done_count(kOneAtATime), n);
    }
  }
}

// A stop at the caller's poll k: the first stage's units become ready one
// a poll, so fewer than k of them run and the unit that waits for them all
// must give up (on whichever thread it runs); the stage after it, ready
// once that unit is over, never starts, and nothing is polled after the
// stop, nor on another thread than the caller's.
TEST(StageScheduler, AStopEndsEveryWaitAndStartsNoMoreUnits) {
  constexpr std::int64_t n = 20;
  for (int threads : {1, 2, 3, 8}) {
    for (int stop_at : {1, 5, 15}) {
      enum { kFirst, kWaits, kLast, kCount };
      std::unique_ptr<std::atomic<int>[]> first_runs(new std::atomic<int>[n]);
      for (std::int64_t u = 0; u < n; ++u) first_runs[u] = 0;
      std::atomic<int> allowed{0}, last_runs{0}, waits_ran{0}, gave_up{0};
      int polls = 0;
      bool polled_elsewhere = false;
      const std::thread::id caller = std::this_thread::get_id();
      StageSchedulerRef sched;
      auto first = [&](std::int64_t u) { ++first_runs[u]; };
      auto first_ready = [&](std::int64_t u) { return u < allowed.load(); };
      auto waits = [&](std::int64_t) {
        ++waits_ran;
        if (!sched->help_until([&] { return sched->done_count(kFirst) == n; })) ++gave_up;
      };
      auto after_waits = [&](std::int64_t) { return sched->done(kWaits, 0); };
      auto last = [&](std::int64_t) { ++last_runs; };
      drovel::Stage stages[kCount];
      stages[kFirst] = {n, first, first_ready, drovel::Stage::kAnyOrder, 1, -1, true};
      stages[kWaits] = {1, waits};
      stages[kLast] = {n, last, after_waits};
      drovel::StageScheduler scheduler(stages, kCount, threads);
      sched.scheduler = &scheduler;
      ASSERT_TRUE(scheduler.ready());
      drovel::ThreadTeam team(threads);
      const bool finished = scheduler.run(team, [&] {
        if (std::this_thread::get_id() != caller) polled_elsewhere = true;
        if (++polls == stop_at) return false;
        allowed.store(polls);
        return true;
      });
      const auto where = testing::Message() << "threads " << threads << " stop at " << stop_at;
      EXPECT_FALSE(finished) << where;
      EXPECT_TRUE(scheduler.stopped()) << where;
      EXPECT_EQ(polls, stop_at) << where;
      EXPECT_FALSE(polled_elsewhere) << where;
      int first_total = 0;
      for (std::int64_t u = 0; u < n; ++u) {
        ASSERT_LE(first_runs[u].load(), 1) << where << " unit " << u;
        first_total += first_runs[u].load();
      }
      EXPECT_LT(first_total, stop_at) << where;
      // On several threads one may have taken it and seen the stop first.
      if (threads == 1) {
        EXPECT_EQ(waits_ran.load(), 1) << where;
      }
      EXPECT_LE(waits_ran.load(), 1) << where;
      EXPECT_EQ(gave_up.load(), waits_ran.load()) << where;
      EXPECT_EQ(last_runs.load(), 0) << where;
    }
  }
}

TEST(ThreadedEdges, CellSampleMatchesTheOracle) {
  int x = 0, y = 0;
  const Bytes cell = test::read_sample_pgm("cell_550x660.pgm", &x, &y);
  ASSERT_GT(cell.size(), 0u);
  for (bool small : {false, true}) {
    const Bytes want = oracle::detect_edges(cell, x, y, 20, small, false, true, 2775, 0);
    for (int threads : {4, 0}) {
      Bytes got = cell;
      drovel_edges_threaded(small, got.data(), 0, 1, 2775, 20, x, y, 0, threads);
      EXPECT_EQ(got, want) << "small " << small << " threads " << threads;
    }
  }
}

}  // namespace
