// The threaded smoothing routines: the same bytes as the single-threaded
// ones for every thread count, and the same progress reports, in order, all
// from the calling thread.
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
