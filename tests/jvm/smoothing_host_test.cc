// The smoothing natives called from a real JVM, checked against the C++
// routines on the same input.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jvm_runner.h"
#include "smoothing/window.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Pairs = std::vector<std::pair<int, int>>;

// Positional arguments for the harness. std::to_string writes dt with six decimals, 1.5 as
// 1.500000; a test that needs another spelling replaces element 2 afterwards.
std::vector<std::string> smoothing_args(const char* op, bool flat, float dt, int bt, int x, int y,
                                        int z, bool exclude) {
  return {op,
          flat ? "1" : "0",
          std::to_string(dt),
          std::to_string(bt),
          std::to_string(x),
          std::to_string(y),
          std::to_string(z),
          exclude ? "1" : "0"};
}

// Smooths slice after slice in place, each starting x * y * i bytes into the stack. The cast makes
// that product size_t from its first factor on, so it is not computed in int.
Bytes smooth_stack_in_cpp(Bytes stack, bool flat, float dt, int bt, int x, int y, int z,
                          bool exclude) {
  // Both smoothing references build their table with form 2, where the edge references use 6.
  test::Lut lut(bt, 2);
  for (int i = 0; i < z; ++i)
    drovel_smoothing(flat, stack.data() + static_cast<size_t>(x) * y * i, dt, dt, x, y, z,
                     lut.get(), exclude);
  return stack;
}

// One call covers the whole volume, with the same threshold on all three axes. The first two
// arguments are null, as this runs in the test process with no JVM around it.
Bytes smooth_volume_in_cpp(Bytes v, bool flat, float dt, int bt, int x, int y, int z,
                           bool exclude) {
  test::Lut lut(bt, 2);
  drovel_smoothing3d(nullptr, nullptr, flat, v.data(), dt, dt, dt, x, y, z, lut.get(), exclude);
  return v;
}

// Leaves progress and exception to the callers, since the smoothing natives do report and some
// tests expect a refusal.
void expect_clean(const jvm::Run& run) {
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.jni_warnings.empty()) << run.output;
  EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
}

TEST(SmoothingHost, StackReportsAfterEachSliceAndMatchesTheRoutine) {
  const Bytes stack = test::blocky_image(23, 17, 3, 5, 10);
  for (bool flat : {false, true}) {
    const jvm::Run run =
        jvm::run_harness(smoothing_args("smooth2d", flat, 1.5f, 20, 23, 17, 3, true), stack);
    expect_clean(run);
    EXPECT_TRUE(run.exception.empty()) << run.exception;
    // The count starts at 0 and the maximum is the number of slices, so the last report is 2 of 3
    // and 3 of 3 never comes.
    EXPECT_EQ(run.progress, (Pairs{{0, 3}, {1, 3}, {2, 3}}));
    EXPECT_EQ(run.image, smooth_stack_in_cpp(stack, flat, 1.5f, 20, 23, 17, 3, true));
  }
}

TEST(SmoothingHost, VolumeReportsBeforeEachSliceAndMatchesTheRoutine) {
  const Bytes volume = test::blocky_image(19, 14, 3, 9, 10);
  struct Case {
    bool flat;
    Pairs progress;
  };
  // The maximum counts the slices of the enlarged volume. On the Gaussian path dt 1 gives a border
  // of 2 * 1 + 1 = 3, so 3 + 2 * 3 = 9, counted from 0. The flat block has a border of 1, so 3 + 2
  // = 5, counted from 1.
  const Case cases[] = {{false, {{0, 9}, {1, 9}, {2, 9}}}, {true, {{1, 5}, {2, 5}, {3, 5}}}};
  for (const auto& c : cases) {
    const jvm::Run run =
        jvm::run_harness(smoothing_args("smooth3d", c.flat, 1, 20, 19, 14, 3, false), volume);
    expect_clean(run);
    EXPECT_EQ(run.progress, c.progress) << c.flat;
    EXPECT_EQ(run.image, smooth_volume_in_cpp(volume, c.flat, 1, 20, 19, 14, 3, false)) << c.flat;
  }
}

TEST(SmoothingHost, RealVolumeMatchesTheRoutine) {
  const Bytes epi = test::read_file(test::sample_path("epi_128x96x24.u8"));
  const jvm::Run run =
      jvm::run_harness(smoothing_args("smooth3d", false, 1, 20, 128, 96, 24, true), epi);
  expect_clean(run);
  // One report for each of the 24 slices; the border slices only raise the maximum.
  EXPECT_EQ(run.progress.size(), 24u);
  // Makes sure the comparison below is not between two unchanged volumes.
  EXPECT_NE(run.image, epi);
  EXPECT_EQ(run.image, smooth_volume_in_cpp(epi, false, 1, 20, 128, 96, 24, true));
}

// Without slices nothing is smoothed, whatever the sizes of a slice and
// the brightness threshold.
TEST(SmoothingHost, NoSlicesNoReportsArrayUnchanged) {
  const Bytes image = test::random_image(64, 1);
  for (const char* op : {"smooth2d", "smooth3d"})
    for (int side : {8, 0}) {
      const jvm::Run run =
          jvm::run_harness(smoothing_args(op, false, 1, -5, side, side, 0, false), image);
      expect_clean(run);
      EXPECT_TRUE(run.exception.empty()) << op << " " << side << ": " << run.exception;
      EXPECT_TRUE(run.progress.empty()) << op;
      EXPECT_EQ(run.image, image) << op;
    }
}

// The byte natives take any brightness threshold, as they always have: a
// negative one smooths as its absolute value, 0 weighs every neighbour 0,
// so that with the centre left out every pixel becomes the median of its
// neighbours.
TEST(SmoothingHost, AnyBrightnessThresholdIsTaken) {
  const Bytes stack = test::blocky_image(23, 17, 3, 5, 10);
  struct Case {
    int bt;
    bool exclude;
    int as_bt;  // the threshold whose result it gives
  };
  const Case cases[] = {{-20, false, 20}, {-20, true, 20}, {0, true, 0}};
  for (const Case& c : cases) {
    const Bytes slices = smooth_stack_in_cpp(stack, false, 1, c.as_bt, 23, 17, 3, c.exclude);
    const Bytes volume = smooth_volume_in_cpp(stack, false, 1, c.as_bt, 23, 17, 3, c.exclude);
    ASSERT_NE(slices, stack) << c.bt;
    for (const char* op : {"smooth2d", "smooth3d"}) {
      const jvm::Run run =
          jvm::run_harness(smoothing_args(op, false, 1, c.bt, 23, 17, 3, c.exclude), stack);
      expect_clean(run);
      EXPECT_TRUE(run.exception.empty()) << op << " bt " << c.bt << ": " << run.exception;
      EXPECT_EQ(run.progress.size(), 3u) << op;
      EXPECT_EQ(run.image, std::string(op) == "smooth2d" ? slices : volume)
          << op << " bt " << c.bt << " exclude " << c.exclude;
    }
  }
}

TEST(SmoothingHost, HostWithoutSetProgressStillSmooths) {
  const Bytes stack = test::blocky_image(12, 10, 4, 3, 10);
  const jvm::Run run = jvm::run_harness(smoothing_args("smooth2d", true, 0, 20, 12, 10, 4, false),
                                        stack, jvm::Host::kWithoutProgress);
  expect_clean(run);
  EXPECT_TRUE(run.exception.empty()) << run.exception;  // the failed lookup's error is cleared
  // One line for each of the 4 slices: the lookup is tried again at each report, and a failure
  // does not stop the next slice. The space before the newline is part of the text.
  EXPECT_EQ(jvm::count(run.output, "method not found \n"), 4) << run.output;
  EXPECT_EQ(run.image, smooth_stack_in_cpp(stack, true, 0, 20, 12, 10, 4, false));
}

// A throwing setProgress cancels the call: the host gets its exception and
// its array exactly as it was, on every smoothing native of both sample
// types (a short[] is handed over as little-endian pairs of bytes; samples
// above 255 and above 32767, negative in Java, are in it).
TEST(SmoothingHost, ThrowingProgressListenerCancelsTheCall) {
  const Bytes stack = test::blocky_image(12, 10, 3, 4, 10);
  Bytes stack16(2 * stack.size());
  for (size_t i = 0; i < stack.size(); ++i) {
    const unsigned v = stack[i] * 257u ^ (i % 3 == 0 ? 0x8000u : 0u);
    stack16[2 * i] = static_cast<unsigned char>(v & 0xff);
    stack16[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  struct Case {
    const char* op;
    bool flat;
    Pairs first_report;
  };
  const Case cases[] = {{"smooth2d", false, {{0, 3}}},
                        {"smooth3d", false, {{0, 3 + 2 * 3}}},
                        {"smooth3d", true, {{1, 3 + 2}}},
                        {"smooth2d_threaded", false, {{0, 3}}},
                        {"smooth3d_threaded", false, {{0, 3 + 2 * 3}}}};
  for (const bool u16 : {false, true})
    for (const auto& c : cases) {
      const std::string op = std::string(c.op) + (u16 ? "_u16" : "");
      std::vector<std::string> args =
          smoothing_args(op.c_str(), c.flat, 1, u16 ? 2000 : 20, 12, 10, 3, false);
      if (op.find("threaded") != std::string::npos) args.push_back("4");
      const Bytes& input = u16 ? stack16 : stack;
      const jvm::Run run = jvm::run_harness(args, input, jvm::Host::kWithProgress,
                                            {"-Dharness.throwingProgress=true"});
      expect_clean(run);
      EXPECT_EQ(run.progress, c.first_report) << op;  // no report after the throw
      EXPECT_EQ(run.exception, "java.lang.IllegalStateException: progress listener failed") << op;
      EXPECT_EQ(run.image, input) << op;
    }
}

TEST(SmoothingHost, SizesThatDoNotFitTheArrayAreRefused) {
  const Bytes image = test::random_image(100, 2);
  struct Case {
    int x, y, z;
  };
  // Each case defeats a simpler check. 10 x -10 x -1 multiplies to exactly 100, so the signs
  // matter on their own; 65536 cubed is 2^48, which is 0 in 32 bits; 11 x 10 x 1 is 110, only
  // slightly too large.
  const Case cases[] = {{10, 10, 2},  {-1, 10, 1},           {10, -10, -1},
                        {10, 10, -1}, {65536, 65536, 65536}, {11, 10, 1}};
  for (const char* op : {"smooth2d", "smooth3d"})
    for (const auto& c : cases) {
      const jvm::Run run =
          jvm::run_harness(smoothing_args(op, true, 1, 20, c.x, c.y, c.z, false), image);
      expect_clean(run);
      const std::string sizes = "x_size " + std::to_string(c.x) + ", y_size " +
                                std::to_string(c.y) + ", z_size " + std::to_string(c.z);
      EXPECT_EQ(run.exception, "java.lang.IllegalArgumentException: " + sizes +
                                   " do not fit an image array of length 100")
          << op;
      // The refusal comes before the first slice, so the host hears nothing of the call but the
      // exception.
      EXPECT_TRUE(run.progress.empty());
      EXPECT_EQ(run.image, image) << op;
    }
}

// Sizes whose copy could not be addressed, with no slice to smooth: nothing
// to do and nothing to blame, on the Gaussian path too.
TEST(SmoothingHost, HugeSlicesWithoutSlicesChangeNothing) {
  const Bytes image = test::random_image(100, 2);
  for (const char* op : {"smooth2d", "smooth3d"}) {
    // 2147483647 is the largest int. Times itself it is about 2^62, but times zero slices it is 0,
    // which fits the array of 100.
    const jvm::Run run =
        jvm::run_harness(smoothing_args(op, false, 1, 20, 2147483647, 2147483647, 0, false), image);
    expect_clean(run);
    EXPECT_TRUE(run.exception.empty()) << op << ": " << run.exception;
    EXPECT_TRUE(run.progress.empty()) << op;
    EXPECT_EQ(run.image, image) << op;
  }
}

// Thresholds that are no positive number, or whose window would pass
// 2^31 - 1 entries (which once overflowed the counters and crashed the
// JVM), are refused at once with the library's message, which names the
// axis and the limit.
TEST(SmoothingHost, GaussianThresholdsThatCannotSizeAWindowAreRefused) {
  const Bytes image = test::random_image(100, 3);
  struct Threshold {
    const char* given;
    const char* named;  // as the message prints it
  };
  struct Case {
    const char* op;
    const char* limit;
    std::vector<Threshold> dts;
  };
  const Case cases[] = {{"smooth2d",
                         "11584.5",
                         {{"NaN", "nan"},
                          {"0", "0"},
                          {"-1", "-1"},
                          {"1e30", "1e+30"},
                          {"Infinity", "inf"},
                          {"11584.5", "11584.5"},
                          {"11600", "11600"},
                          {"16383.5", "16383.5"}}},
                        {"smooth3d",
                         "322",
                         {{"NaN", "nan"},
                          {"0", "0"},
                          {"-1", "-1"},
                          {"1e30", "1e+30"},
                          {"Infinity", "inf"},
                          {"322", "322"},
                          {"340", "340"},
                          {"11600", "11600"}}}};
  for (const auto& c : cases)
    for (const Threshold& dt : c.dts)
      for (int side : {10, 1}) {
        std::vector<std::string> args = smoothing_args(c.op, false, 1, 20, side, side, 1, false);
        args[2] = dt.given;
        const Bytes in(image.begin(), image.begin() + side * side);
        const jvm::Run run = jvm::run_harness(args, in);
        expect_clean(run);
        EXPECT_EQ(run.exception, std::string("java.lang.IllegalArgumentException: dt_x ") +
                                     dt.named + " must be above 0 and below " + c.limit)
            << c.op << " " << dt.given;
        EXPECT_TRUE(run.progress.empty()) << c.op << " " << dt.given;
        EXPECT_EQ(run.image, in);
        // The flat block never reads the threshold.
        args[1] = "1";
        const jvm::Run flat = jvm::run_harness(args, in);
        EXPECT_TRUE(flat.exception.empty()) << c.op << " " << dt.given << ": " << flat.exception;
        if (side > 1) {
          EXPECT_NE(flat.image, in);
        }
      }
}

// Every allocation of each native made to fail in turn: the native prints
// the library's line, throws OutOfMemoryError naming what it could not
// have, and leaves the array unchanged. Sizes follow from a 37 x 29 (x 5)
// image, dt 5.6 (half-extent and border 12); the edge array is 7 bytes
// longer than the image, so that its elements differ in size from the marks,
// and the slice counters are counted for 1237 slices, as 40 bytes are asked
// for too often to be told apart.
TEST(NativeMemory, EveryAllocationThatFailsThrowsAndLeavesTheArrayUnchanged) {
  if (!jvm::kCanFailAllocations) GTEST_SKIP() << "malloc belongs to the sanitizer here";
  // n is the window's width for a half-extent of 12: 2 * 12 + 1 = 25.
  const size_t x = 37, y = 29, z = 5, n = 25, row = sizeof(drovel::WindowRow), deep = 1237;
  struct Case {
    const char* op;
    size_t bytes;
    const char* what;
    // Replaced only by the slice counter case, whose size depends on the number of slices.
    size_t slices = z;
  };
  // The failing allocation is picked by its exact size, so a size has to belong to one allocation
  // of its run. In 2D the image takes 37 * 29 * 5 = 5365 bytes, the enlarged copy 61 * 53 + 256 =
  // 3489 and the mask 625. A change to the image, dt or padding changes these numbers, and a size
  // that no longer matches makes nothing fail.
  const Case cases[] = {
      {"smooth2d", x * y * z, "elements of the image array"},
      {"smooth2d", 516, "brightness similarity table"},
      {"smooth2d", (x + 24) * (y + 24) + 256, "enlarged copy"},
      {"smooth2d", n * n, "smoothing mask"},
      {"smooth2d", n * row, "smoothing mask rows"},
      {"smooth3d", x * y * z, "elements of the image array"},
      {"smooth3d", 516, "brightness similarity table"},
      {"smooth3d", (x + 24) * (y + 24) * (z + 24) + 256, "enlarged copy"},
      {"smooth3d", 8 * deep, "slice counters", deep},
      {"smooth3d", n * n * n, "smoothing mask"},
      {"smooth3d", n * n * row, "smoothing mask rows"},
      {"edges", x * y + 7, "elements of the image array"},
      {"edges", 516, "brightness similarity table"},
      {"edges", x * y * sizeof(int), "response map"},
      {"edges", x * y, "edge mark map"},
  };
  const Bytes image = test::random_image(x * y + 7, 4);
  for (const Case& c : cases) {
    const bool edges = std::string(c.op) == "edges";
    // principle is 0 and thin is 1, so the call goes through the edge marks and asks for the mark
    // map as well as the response map.
    const std::vector<std::string> args =
        edges ? std::vector<std::string>{"edges", "0", "0", "1", "2775", "20", "37", "29", "0"}
              : smoothing_args(c.op, false, 5.6f, 20, x, y, c.slices, false);
    const Bytes in = edges ? image : test::blocky_image(x, y, c.slices, 3, 10);
    const jvm::Run run = jvm::run_harness_failing_alloc(args, in, c.bytes);
    const std::string want =
        std::string("java.lang.OutOfMemoryError: drovel: not enough memory for the ") + c.what +
        " (" + std::to_string(c.bytes) + " bytes)";
    EXPECT_EQ(run.exception, want) << c.op << " " << c.bytes << "\n" << run.output;
    // Exactly once: the library's line must be neither lost nor repeated on the way out to the
    // exception.
    EXPECT_EQ(jvm::count(run.output, "Not enough memory! \n"), 1) << c.op << " " << c.what;
    // Holds for each case, so all these allocations come before the first report.
    EXPECT_TRUE(run.progress.empty()) << c.op << " " << c.what;
    EXPECT_EQ(run.image, in) << c.op << " " << c.what;
  }
}

// dt 4 gives a half-extent of 9 and a window 19 wide, larger than either volume on every axis, so
// most of the window falls outside the image.
TEST(SmoothingHost, TinyImagesWithLargeWindows) {
  const Bytes one = {123};
  const jvm::Run run =
      jvm::run_harness(smoothing_args("smooth3d", false, 4, 20, 1, 1, 1, true), one);
  expect_clean(run);
  EXPECT_EQ(run.image, one);
  const Bytes two_slices = test::random_image(2 * 6 * 5, 8);
  const jvm::Run two =
      jvm::run_harness(smoothing_args("smooth3d", false, 4, 20, 6, 5, 2, false), two_slices);
  expect_clean(two);
  EXPECT_EQ(two.image, smooth_volume_in_cpp(two_slices, false, 4, 20, 6, 5, 2, false));
}

}  // namespace
