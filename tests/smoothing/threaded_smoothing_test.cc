// The threaded smoothing routines: the same bytes as the single-threaded
// ones for every thread count, and the same progress reports, in order, all
// from the calling thread.
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/stop_polls.h"
#include "drovel_c.h"
#include "common/kept_scratch.h"
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Reports = std::vector<std::pair<int, int>>;

// Records every report and whether it came from the thread that made the
// call; asks to stop at report number stop_at (counting from 1), if any.
struct Recorder {
  Reports reports;
  // Taken when the recorder is built, so it must be constructed on the thread that makes the
  // smoothing call.
  std::thread::id caller = std::this_thread::get_id();
  bool foreign_thread = false;
  // With 0 no stop is ever asked for, because a report is stored before the count is compared and
  // the count is then at least 1.
  size_t stop_at = 0;

  // Static, so that it can be passed as a plain function pointer, with the recorder travelling as
  // the context.
  static int record(void* context, int current, int maximum) {
    Recorder* r = static_cast<Recorder*>(context);
    r->reports.emplace_back(current, maximum);
    if (std::this_thread::get_id() != r->caller) r->foreign_thread = true;
    // Only the report numbered stop_at answers 1. A routine that carried on regardless would get 0
    // again and leave a longer list, which the comparisons would show.
    return r->reports.size() == r->stop_at ? 1 : 0;
  }
};

// The volume smoothing's reports: before each slice z, (z, z + 2 r) with
// the Gaussian mask, (z + 1, z + 2) with the flat block.
Reports volume_reports(bool flat, float dt, int z_size) {
  // Three slices at dt 1 have border 3 and give (0, 9), (1, 9), (2, 9); with the flat block they
  // give (1, 5), (2, 5), (3, 5).
  const int border = flat ? 1 : static_cast<int>(2 * dt) + 1;
  Reports reports;
  for (int z = 0; z < z_size; ++z) reports.emplace_back(flat ? z + 1 : z, z_size + 2 * border);
  return reports;
}

// 7 exceeds the slice count of every stack in the first test, so some rounds have more threads
// than slices.
const int kThreadCounts[] = {1, 2, 3, 7, 0};

TEST(ThreadedSmoothing, StacksMatchSliceBySliceSmoothing) {
  std::mt19937 rng(8);
  for (int round = 0; round < 24; ++round) {
    const bool flat = round % 4 == 0, exclude = round % 3 == 0;
    const float dt = round % 2 ? 1.0f : 2.5f;
    // The sides start at 6, the border that dt 2.5 needs. Depth runs from 1 to 4, so stacks of a
    // single slice occur as well.
    const int x = 6 + static_cast<int>(rng() % 60), y = 6 + static_cast<int>(rng() % 50),
              z = 1 + static_cast<int>(rng() % 4);
    const Bytes stack = test::blocky_image(x, y, z, round, 10);
    test::Lut lut(20, 2);
    Bytes want = stack;
    // The reference comes from one single-threaded call per slice. The offset is computed in
    // size_t, and each slice is smoothed as an image of its own, with no influence from its
    // neighbours in z.
    for (int i = 0; i < z; ++i) {
      drovel_smoothing(flat, want.data() + static_cast<size_t>(x) * y * i, dt, dt, x, y, z,
                       lut.get(), exclude);
    }
    for (int threads : kThreadCounts) {
      Recorder host;
      Bytes got = stack;
      drovel_smoothing2d_threaded(Recorder::record, &host, flat, got.data(), dt, dt, x, y, z,
                                  lut.get(), exclude, threads);
      ASSERT_EQ(got, want) << "round " << round << " threads " << threads;
      Reports expected;
      for (int i = 0; i < z; ++i) expected.emplace_back(i, z);
      EXPECT_EQ(host.reports, expected);
      EXPECT_FALSE(host.foreign_thread);
    }
  }
}

TEST(ThreadedSmoothing, VolumesMatchTheLiteralLoop) {
  std::mt19937 rng(12);
  for (int round = 0; round < 24; ++round) {
    const bool flat = round % 3 == 0, exclude = round % 2 == 0;
    const float dt = round % 4 < 2 ? 0.7f : 1.2f;
    const int x = 4 + static_cast<int>(rng() % 40), y = 4 + static_cast<int>(rng() % 30),
              z = 4 + static_cast<int>(rng() % 20);
    const Bytes volume = test::blocky_image(x, y, z, round, 10);
    test::Lut lut(20, 2);
    // The oracle checks the single-threaded routine first, bytes and reports, and only then does
    // that routine's report list serve as the reference for the threaded runs.
    const Bytes want = oracle::smooth_volume(volume, x, y, z, flat, dt, dt, dt,
                                             oracle::brightness_table(20, 2), exclude);
    Recorder single;
    Bytes once = volume;
    drovel_smoothing3d(Recorder::record, &single, flat, once.data(), dt, dt, dt, x, y, z, lut.get(),
                       exclude);
    ASSERT_EQ(once, want) << "round " << round;
    ASSERT_EQ(single.reports, volume_reports(flat, dt, z)) << "round " << round;
    for (int threads : kThreadCounts) {
      Recorder host;
      Bytes got = volume;
      drovel_smoothing3d_threaded(Recorder::record, &host, flat, got.data(), dt, dt, dt, x, y, z,
                                  lut.get(), exclude, threads);
      ASSERT_EQ(got, want) << "round " << round << " threads " << threads;
      EXPECT_EQ(host.reports, single.reports) << "round " << round << " threads " << threads;
      EXPECT_FALSE(host.foreign_thread);
    }
  }
}

TEST(ThreadedSmoothing, EmptyInputsReportAsTheSingleThreadedRoutines) {
  test::Lut lut(20, 2);
  Recorder single, threaded;
  // No voxel exists at width 0, so one byte is enough to give a valid address.
  unsigned char none = 0;
  drovel_smoothing3d(Recorder::record, &single, 0, &none, 1, 1, 1, 0, 5, 3, lut.get(), 0);
  drovel_smoothing3d_threaded(Recorder::record, &threaded, 0, &none, 1, 1, 1, 0, 5, 3, lut.get(), 0,
                              4);
  // A volume without voxels still reports each of its three slices: (0, 9), (1, 9), (2, 9).
  EXPECT_EQ(single.reports, volume_reports(false, 1, 3));
  EXPECT_EQ(threaded.reports, single.reports);
  Recorder stack;
  drovel_smoothing2d_threaded(Recorder::record, &stack, 0, &none, 1, 1, 0, 4, 2, lut.get(), 0, 3);
  EXPECT_EQ(stack.reports, (Reports{{0, 2}, {1, 2}}));
}

// A callback that asks to stop ends the call at that report: the volume is
// left exactly as it was, whatever the thread count; the stack keeps the
// slices finished before the stop and nothing after it.
TEST(ThreadedSmoothing, AStopLeavesWhatEachRoutineSays) {
  test::Lut lut(20, 2);
  const int x = 37, y = 29, z = 9;
  const Bytes volume = test::blocky_image(x, y, z, 5, 10);
  // Report 9 is the last of the nine slices. A stop there must still leave the volume untouched,
  // so smoothed slices may not reach the caller's buffer before the last report has been answered.
  for (bool flat : {false, true})
    for (size_t stop_at : {size_t{1}, size_t{4}, size_t{9}})
      for (int threads : kThreadCounts) {
        Recorder host;
        host.stop_at = stop_at;
        Bytes got = volume;
        drovel_smoothing3d_threaded(Recorder::record, &host, flat, got.data(), 1.2f, 1.2f, 1.2f, x,
                                    y, z, lut.get(), 0, threads);
        EXPECT_EQ(got, volume) << flat << " " << stop_at << " " << threads;
        // The stopping report itself belongs to the list, and none may follow it.
        const Reports all = volume_reports(flat, 1.2f, z);
        EXPECT_EQ(host.reports, Reports(all.begin(), all.begin() + stop_at));
      }
  const Bytes smoothed = oracle::smooth_volume(volume, x, y, z, false, 1.2f, 1.2f, 1.2f,
                                               oracle::brightness_table(20, 2), false);
  // Guards the comparisons above: if these settings did not change the volume at all, finding it
  // unchanged after a stop would prove nothing.
  ASSERT_NE(smoothed, volume);
  const size_t slice = static_cast<size_t>(x) * y;
  for (int threads : kThreadCounts) {
    Recorder host;
    // The third report is (2, z), and slices 0, 1 and 2 are all expected smoothed: a slice is
    // finished by the time its report is made. Slices 3 to 8 must keep their input bytes even if
    // other threads had begun on them.
    host.stop_at = 3;
    Bytes got = volume;
    drovel_smoothing2d_threaded(Recorder::record, &host, 0, got.data(), 1.2f, 1.2f, x, y, z,
                                lut.get(), 0, threads);
    Bytes want = volume;
    for (size_t i = 0; i < 3; ++i) {
      // Each slice is cut out and smoothed alone, from the original volume, since the stack
      // routine treats slices as separate images.
      Bytes one(volume.begin() + i * slice, volume.begin() + (i + 1) * slice);
      one = oracle::smooth_slice(one, x, y, false, 1.2f, 1.2f, oracle::brightness_table(20, 2),
                                 false);
      std::copy(one.begin(), one.end(), want.begin() + i * slice);
    }
    EXPECT_EQ(got, want) << threads;
    EXPECT_EQ(host.reports, (Reports{{0, z}, {1, z}, {2, z}}));
  }
}

// Stacks with many more slices than threads go to the threads whole, a
// few slices side by side, each with its own enlarged copy: the bytes and
// the reports stay those of the slices smoothed one after another, for
// both sample types.
TEST(ThreadedSmoothing, LongStacksMatchSliceBySliceSmoothing) {
  struct Case {
    int x, y, z;
    bool flat;
    float dt;
  };
  const Case cases[] = {{16, 12, 40, false, 1.0f}, {70, 9, 33, false, 2.5f},
                        {5, 300, 20, true, 1.0f},  {1, 1, 31, false, 1.0f},
                        {9, 7, 64, false, 4.0f},   {200, 150, 12, false, 1.5f}};
  test::Lut lut(20, 2);
  unsigned char* lut16 = nullptr;
  setup_brightness_lut_u16(&lut16, 60, 2);
  ASSERT_NE(lut16, nullptr);
  for (const Case& c : cases) {
    const size_t slice = static_cast<size_t>(c.x) * c.y;
    const Bytes stack = test::blocky_image(c.x, c.y, c.z, c.x + c.z, 10);
    Bytes want = stack;
    std::vector<unsigned short> words(stack.size()), want16(stack.size());
    for (size_t i = 0; i < stack.size(); ++i) words[i] = static_cast<unsigned short>(stack[i] * 3);
    want16 = words;
    for (int i = 0; i < c.z; ++i) {
      drovel_smoothing(c.flat, want.data() + slice * i, c.dt, c.dt, c.x, c.y, 1, lut.get(), 0);
      drovel_smoothing_u16(c.flat, want16.data() + slice * i, c.dt, c.dt, c.x, c.y, lut16, 0);
    }
    Reports expected;
    for (int i = 0; i < c.z; ++i) expected.emplace_back(i, c.z);
    for (int threads : {1, 2, 3, 7, 15, 0}) {
      Recorder host, host16;
      Bytes got = stack;
      drovel_smoothing2d_threaded(Recorder::record, &host, c.flat, got.data(), c.dt, c.dt, c.x, c.y,
                                  c.z, lut.get(), 0, threads);
      EXPECT_EQ(got, want) << c.x << "x" << c.y << "x" << c.z << " threads " << threads;
      EXPECT_EQ(host.reports, expected);
      EXPECT_FALSE(host.foreign_thread);
      std::vector<unsigned short> got16 = words;
      drovel_smoothing2d_threaded_u16(Recorder::record, &host16, c.flat, got16.data(), c.dt, c.dt,
                                      c.x, c.y, c.z, lut16, 0, threads);
      EXPECT_EQ(got16, want16) << c.x << "x" << c.y << "x" << c.z << " threads " << threads;
      EXPECT_EQ(host16.reports, expected);
    }
  }
  free_brightness_lut_u16(lut16);
}

// Hears reports and stop polls (the C interface's), asking to stop at poll
// number `stop_at_poll` or at report number `stop_at_report` (from 1).
struct Stopper {
  int stop_at_poll = 0, stop_at_report = 0, polls = 0;
  Reports reports;
  static int hear(void* context, int current, int maximum) {
    Stopper* s = static_cast<Stopper*>(context);
    if (current == DROVEL_STOP_POLL && maximum == DROVEL_STOP_POLL)
      return ++s->polls == s->stop_at_poll;
    s->reports.emplace_back(current, maximum);
    return static_cast<int>(s->reports.size()) == s->stop_at_report;
  }
};

// However many slices are under way when a stop comes, at a poll or at a
// report, the stack is left as the slice-by-slice run leaves it at its last
// report: the slices reported smoothed, every other as it was.
TEST(ThreadedSmoothing, AStopMidStackKeepsTheReportedSlicesAndNoOthers) {
  // A poll after every unit of work, however the test ends.
  struct EveryUnitPolled {
    EveryUnitPolled() { drovel::set_stop_poll_interval(0); }
    ~EveryUnitPolled() { drovel::set_stop_poll_interval(10000); }
  } every_unit_polled;
  // Small slices go to the threads whole; large ones, few against the
  // threads, in bands, each band copied by the threads that read it, so
  // that a stop finds slices partly copied and partly written.
  struct Stack {
    int x, y, z;
  };
  for (const Stack& g :
       {Stack{48, 40, 36}, Stack{240, 180, 4}, Stack{600, 400, 3}, Stack{64, 1200, 4}}) {
    const int x = g.x, y = g.y, z = g.z;
    const size_t slice = static_cast<size_t>(x) * y;
    const Bytes stack = test::blocky_image(x, y, z, 17, 10);
    test::Lut lut(20, 2);
    Bytes smoothed = stack;
    for (int i = 0; i < z; ++i)
      drovel_smoothing(0, smoothed.data() + slice * i, 1.5f, 1.5f, x, y, 1, lut.get(), 0);
    for (int threads : {1, 2, 3, 7, 15}) {
      for (const std::pair<int, int>& at :
           {std::pair<int, int>{1, 0}, {5, 0}, {20, 0}, {45, 0}, {0, 1}, {0, 3}, {0, 35}}) {
        if (at.second > z) continue;
        Stopper host;
        host.stop_at_poll = at.first;
        host.stop_at_report = at.second;
        Bytes got = stack;
        const drovel_status status = drovel_smooth_slices_u8(got.data(), x, y, z, 0, 1.5f, 1.5f,
                                                             20, 0, threads, Stopper::hear, &host);
        const int kept = static_cast<int>(host.reports.size());
        const auto where = testing::Message()
                           << x << "x" << y << "x" << z << " threads " << threads << " poll "
                           << at.first << " report " << at.second << " kept " << kept;
        if (at.second > 0) {
          EXPECT_EQ(kept, at.second) << where;
        }
        if (status == DROVEL_OK) {
          EXPECT_EQ(kept, z) << where;
        } else {
          EXPECT_EQ(status, DROVEL_STOPPED) << where;
        }
        for (int i = 0; i < kept; ++i) ASSERT_EQ(host.reports[i], std::make_pair(i, z)) << where;
        for (int i = 0; i < z; ++i) {
          const Bytes& from = i < kept ? smoothed : stack;
          ASSERT_TRUE(std::equal(got.begin() + slice * i, got.begin() + slice * (i + 1),
                                 from.begin() + slice * i))
              << where << " slice " << i;
        }
      }
    }
  }
}

// Kept copies hold the pixels of earlier calls: a call after calls on
// other images (and after a trim) gives the bytes of a first call.
TEST(KeptScratch, KeptCopiesChangeNoResult) {
  test::Lut lut(20, 2);
  const int x = 40, y = 30, z = 12;
  const Bytes stack = test::blocky_image(x, y, z, 3, 10);
  Bytes want = stack;
  drovel::trim_scratch();
  drovel_smoothing2d_threaded(nullptr, nullptr, 0, want.data(), 2.0f, 2.0f, x, y, z, lut.get(), 0,
                              3);
  for (int round = 0; round < 3; ++round) {
    Bytes other = test::blocky_image(x, y, z, 90 + round, 40);
    drovel_smoothing2d_threaded(nullptr, nullptr, round == 1, other.data(), 2.0f, 2.0f, x, y, z,
                                lut.get(), 0, 7);
    if (round == 2) drovel_trim_scratch();
    Bytes got = stack;
    drovel_smoothing2d_threaded(nullptr, nullptr, 0, got.data(), 2.0f, 2.0f, x, y, z, lut.get(), 0,
                                1 + 2 * round);
    EXPECT_EQ(got, want) << "round " << round;
  }
}

}  // namespace
