// The per-axis smoothing natives (drovel_smoothing2d_axes,
// drovel_smoothing3d_axes and their _u16 twins) in a real JVM with
// -Xcheck:jni: the library's per-axis routines on the same input, with the
// same progress, checks, cancellation and memory failures as the natives
// with one threshold.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jvm_runner.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Samples = std::vector<std::uint16_t>;
using Pairs = std::vector<std::pair<int, int>>;

struct Axes {
  float x, y, z;
};

// HostHarness smooth2d_axes / smooth3d_axes (+ _u16) arguments.
std::vector<std::string> axes_args(const std::string& op, bool flat, Axes dt, int bt, int x, int y,
                                   int z, bool exclude, int threads) {
  const bool volume = op.find("3d") != std::string::npos;
  std::vector<std::string> args = {op, flat ? "1" : "0", std::to_string(dt.x),
                                   std::to_string(dt.y)};
  if (volume) args.push_back(std::to_string(dt.z));
  for (int v : {bt, x, y, z}) args.push_back(std::to_string(v));
  args.push_back(exclude ? "1" : "0");
  args.push_back(std::to_string(threads));
  return args;
}

// Bytes as 16-bit samples 0..255, little-endian as the harness reads them.
Bytes widened_little_endian(const Bytes& b) {
  Bytes w(2 * b.size(), 0);
  for (size_t i = 0; i < b.size(); ++i) w[2 * i] = b[i];
  return w;
}

int record(void* context, int current, int maximum) {
  static_cast<Pairs*>(context)->emplace_back(current, maximum);
  return 0;
}

// What the library's routines make of the input, with their reports.
Bytes routine(bool volume, Bytes image, bool flat, Axes dt, int bt, int x, int y, int z,
              bool exclude, Pairs* progress) {
  test::Lut lut(bt, 2);
  if (volume) {
    drovel_smoothing3d(record, progress, flat, image.data(), dt.x, dt.y, dt.z, x, y, z, lut.get(),
                       exclude);
  } else {
    drovel_smoothing2d_threaded(record, progress, flat, image.data(), dt.x, dt.y, x, y, z,
                                lut.get(), exclude, 1);
  }
  return image;
}

Bytes routine_u16(bool volume, const Bytes& bytes, bool flat, Axes dt, int bt, int x, int y, int z,
                  bool exclude) {
  Samples s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  unsigned char* lut = nullptr;
  setup_brightness_lut_u16(&lut, bt, 2);
  if (volume) {
    drovel_smoothing3d_u16(nullptr, nullptr, flat, s.data(), dt.x, dt.y, dt.z, x, y, z, lut,
                           exclude);
  } else {
    drovel_smoothing2d_threaded_u16(nullptr, nullptr, flat, s.data(), dt.x, dt.y, x, y, z, lut,
                                    exclude, 1);
  }
  free_brightness_lut_u16(lut);
  Bytes out(bytes.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = static_cast<unsigned char>(s[i] & 0xff);
    out[2 * i + 1] = static_cast<unsigned char>(s[i] >> 8);
  }
  return out;
}

void expect_clean(const jvm::Run& run) {
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.jni_warnings.empty()) << run.output;
  EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
}

// Unequal thresholds on every axis, also ones whose half-extents differ
// from the largest (the border), on one thread and on several.
TEST(AxesHost, PerAxisSmoothingMatchesTheRoutines) {
  const int x = 37, y = 29, z = 6;
  const Bytes image = test::blocky_image(x, y, z, 3, 10);
  struct Case {
    const char* op;
    bool flat;
    Axes dt;
    bool exclude;
  };
  const Case cases[] = {
      {"smooth2d_axes", false, {1.5f, 0.6f, 0}, true},
      {"smooth2d_axes", false, {0.5f, 2.2f, 0}, false},
      {"smooth3d_axes", false, {1, 1, 0.45f}, true},
      {"smooth3d_axes", false, {0.8f, 1.7f, 2.4f}, false},
      {"smooth3d_axes", true, {-1, 0, 1}, true},  // the flat block reads no threshold
  };
  for (const Case& c : cases) {
    const bool volume = std::string(c.op) == "smooth3d_axes";
    Pairs want_progress;
    const Bytes want = routine(volume, image, c.flat, c.dt, 20, x, y, z, c.exclude, &want_progress);
    EXPECT_NE(want, image) << c.op;
    for (int threads : {1, 3}) {
      const jvm::Run run =
          jvm::run_harness(axes_args(c.op, c.flat, c.dt, 20, x, y, z, c.exclude, threads), image);
      expect_clean(run);
      EXPECT_TRUE(run.exception.empty()) << run.exception;
      EXPECT_EQ(run.image, want) << c.op << " " << c.dt.x << " " << c.dt.y << " " << threads;
      EXPECT_EQ(run.progress, want_progress) << c.op << " threads " << threads;
    }
    const Bytes wide = widened_little_endian(image);
    const jvm::Run run = jvm::run_harness(
        axes_args(std::string(c.op) + "_u16", c.flat, c.dt, 20, x, y, z, c.exclude, 2), wide);
    expect_clean(run);
    EXPECT_EQ(run.image, routine_u16(volume, wide, c.flat, c.dt, 20, x, y, z, c.exclude))
        << c.op << " _u16";
  }
}

// Thresholds outside the library's rule are refused with its message, which
// names the axis at fault: each axis has the limit of one threshold (for a
// volume 322, so that no window passes 2^31 - 1 entries). Bad sizes,
// thresholds and cancellation behave as in the natives with one threshold.
TEST(AxesHost, RefusalsAndCancellationLeaveTheArrayAlone) {
  const Bytes image = test::blocky_image(12, 10, 3, 4, 10);
  struct Case {
    std::vector<std::string> args;
    const char* exception;
  };
  const Case cases[] = {
      {axes_args("smooth2d_axes", false, {1, 0, 0}, 20, 12, 10, 3, false, 1),
       "java.lang.IllegalArgumentException: dt_y 0 must be above 0 and below 11584.5"},
      {axes_args("smooth3d_axes", false, {1, 1, -2}, 20, 12, 10, 3, false, 1),
       "java.lang.IllegalArgumentException: dt_z -2 must be above 0 and below 322"},
      {axes_args("smooth3d_axes", false, {1, 1, 400}, 20, 12, 10, 3, false, 1),
       "java.lang.IllegalArgumentException: dt_z 400 must be above 0 and below 322"},
      {axes_args("smooth3d_axes_u16", false, {1, 1, 1}, 70000, 12, 10, 3, false, 1),
       "java.lang.IllegalArgumentException: bt 70000 must be a brightness threshold from 1 to "
       "65535 for 16-bit samples"},
      {axes_args("smooth3d_axes", false, {1, 1, 1}, 20, 12, 10, 4, false, 1),
       "java.lang.IllegalArgumentException: x_size 12, y_size 10, z_size 4 do not fit an image "
       "array of length 360"},
  };
  for (const Case& c : cases) {
    const bool wide = c.args[0].find("_u16") != std::string::npos;
    const Bytes in = wide ? widened_little_endian(image) : image;
    const jvm::Run run = jvm::run_harness(c.args, in);
    expect_clean(run);
    EXPECT_EQ(run.exception, c.exception) << c.args[0];
    EXPECT_TRUE(run.progress.empty()) << c.args[0];
    EXPECT_EQ(run.image, in) << c.args[0];
  }
  for (const char* op : {"smooth2d_axes", "smooth3d_axes"}) {
    const jvm::Run run =
        jvm::run_harness(axes_args(op, false, {1, 0.5f, 0.5f}, 20, 12, 10, 3, false, 2), image,
                         jvm::Host::kWithProgress, {"-Dharness.throwingProgress=true"});
    expect_clean(run);
    EXPECT_EQ(run.progress.size(), 1u) << op;
    EXPECT_EQ(run.exception, "java.lang.IllegalStateException: progress listener failed") << op;
    EXPECT_EQ(run.image, image) << op;
  }
}

// The enlarged copy of a per-axis window (border: the largest half-extent,
// 12 for dt 5.6) cannot be had: OutOfMemoryError naming it, array unchanged.
TEST(AxesHost, MemoryThatCannotBeHadIsReported) {
  if (!jvm::kCanFailAllocations) GTEST_SKIP() << "malloc belongs to the sanitizer here";
  const size_t x = 37, y = 29, z = 5;
  const Bytes in = test::blocky_image(x, y, z, 3, 10);
  struct Case {
    const char* op;
    size_t bytes;
  };
  const Case cases[] = {{"smooth2d_axes", (x + 24) * (y + 24) + 256},
                        {"smooth3d_axes", (x + 24) * (y + 24) * (z + 24) + 256}};
  for (const Case& c : cases) {
    const jvm::Run run = jvm::run_harness_failing_alloc(
        axes_args(c.op, false, {1, 5.6f, 0.5f}, 20, x, y, z, false, 1), in, c.bytes);
    EXPECT_EQ(run.exception,
              "java.lang.OutOfMemoryError: drovel: not enough memory for the "
              "enlarged copy (" +
                  std::to_string(c.bytes) + " bytes)")
        << c.op << "\n"
        << run.output;
    EXPECT_EQ(jvm::count(run.output, "Not enough memory! \n"), 1) << c.op;
    EXPECT_EQ(run.image, in) << c.op;
  }
}

}  // namespace
