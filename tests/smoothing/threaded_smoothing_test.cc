// The threaded smoothing routines: the same bytes as the single-threaded
// ones for every thread count, and the same progress reports, in order, all
// from the calling thread.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdarg>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using test::Bytes;
using Reports = std::vector<std::pair<int, int>>;

// A host with only what setProgress uses; it records every report and
// whether it came from the thread that made the call.
struct RecordingHost {
  JNINativeInterface_ table{};
  JNIEnv env{};
  Reports reports;
  std::thread::id caller = std::this_thread::get_id();
  bool foreign_thread = false;

  RecordingHost() {
    table.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
    table.GetStaticMethodID = [](JNIEnv*, jclass, const char*, const char*) -> jmethodID {
      return reinterpret_cast<jmethodID>(1);
    };
    table.CallStaticVoidMethodV = [](JNIEnv* e, jclass, jmethodID, va_list args) {
      RecordingHost* host = static_cast<RecordingHost*>(e->functions->reserved0);
      const int current = va_arg(args, jint);
      const int maximum = va_arg(args, jint);
      host->reports.emplace_back(current, maximum);
      if (std::this_thread::get_id() != host->caller) host->foreign_thread = true;
    };
    table.reserved0 = this;
    env.functions = &table;
  }
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;
};

const int kThreadCounts[] = {1, 2, 3, 7, 0};

TEST(ThreadedSmoothing, StacksMatchSliceBySliceSmoothing) {
  std::mt19937 rng(8);
  for (int round = 0; round < 24; ++round) {
    const bool flat = round % 4 == 0, exclude = round % 3 == 0;
    const float dt = round % 2 ? 1.0f : 2.5f;
    const int x = 6 + static_cast<int>(rng() % 60), y = 6 + static_cast<int>(rng() % 50),
              z = 1 + static_cast<int>(rng() % 4);
    const Bytes stack = test::blocky_image(x, y, z, round, 10);
    test::Lut lut(20, 2);
    Bytes want = stack;
    for (int i = 0; i < z; ++i) {
      drovel_smoothing(flat, want.data() + static_cast<size_t>(x) * y * i, dt, dt, x, y, z,
                       lut.get(), exclude);
    }
    for (int threads : kThreadCounts) {
      RecordingHost host;
      Bytes got = stack;
      drovel_smoothing2d_threaded(&host.env, nullptr, flat, got.data(), dt, dt, x, y, z, lut.get(),
                                  exclude, threads);
      ASSERT_EQ(got, want) << "round " << round << " threads " << threads;
      Reports expected;
      for (int i = 0; i < z; ++i) expected.emplace_back(i, z);
      EXPECT_EQ(host.reports, expected);
      EXPECT_FALSE(host.foreign_thread);
    }
  }
}

TEST(ThreadedSmoothing, VolumesMatchTheSingleThreadedRoutine) {
  std::mt19937 rng(12);
  for (int round = 0; round < 24; ++round) {
    const bool flat = round % 3 == 0, exclude = round % 2 == 0;
    const float dt = round % 4 < 2 ? 0.7f : 1.2f;
    const int x = 4 + static_cast<int>(rng() % 40), y = 4 + static_cast<int>(rng() % 30),
              z = 4 + static_cast<int>(rng() % 20);
    const Bytes volume = test::blocky_image(x, y, z, round, 10);
    test::Lut lut(20, 2);
    RecordingHost single;
    Bytes want = volume;
    drovel_smoothing3d(&single.env, nullptr, flat, want.data(), dt, dt, dt, x, y, z, lut.get(),
                       exclude);
    ASSERT_EQ(single.reports.size(), static_cast<size_t>(z));
    for (int threads : kThreadCounts) {
      RecordingHost host;
      Bytes got = volume;
      drovel_smoothing3d_threaded(&host.env, nullptr, flat, got.data(), dt, dt, dt, x, y, z,
                                  lut.get(), exclude, threads);
      ASSERT_EQ(got, want) << "round " << round << " threads " << threads;
      EXPECT_EQ(host.reports, single.reports) << "round " << round << " threads " << threads;
      EXPECT_FALSE(host.foreign_thread);
    }
  }
}

TEST(ThreadedSmoothing, EmptyInputsReportAsTheSingleThreadedRoutines) {
  test::Lut lut(20, 2);
  RecordingHost single, threaded;
  unsigned char none = 0;
  drovel_smoothing3d(&single.env, nullptr, 0, &none, 1, 1, 1, 0, 5, 3, lut.get(), 0);
  drovel_smoothing3d_threaded(&threaded.env, nullptr, 0, &none, 1, 1, 1, 0, 5, 3, lut.get(), 0, 4);
  EXPECT_EQ(threaded.reports, single.reports);
  EXPECT_EQ(threaded.reports.size(), 3u);
  RecordingHost stack;
  drovel_smoothing2d_threaded(&stack.env, nullptr, 0, &none, 1, 1, 0, 4, 2, lut.get(), 0, 3);
  EXPECT_EQ(stack.reports, (Reports{{0, 2}, {1, 2}}));
}

}  // namespace
