// The short[] natives (unsigned 16-bit samples) called from a real JVM with
// -Xcheck:jni, checked against the library's 16-bit routines on the same
// input, with the byte natives' checks, progress, cancellation and failures.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jvm_runner.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Samples = std::vector<std::uint16_t>;
using Pairs = std::vector<std::pair<int, int>>;

// The harness reads and writes the samples little-endian.
Bytes to_bytes(const Samples& s) {
  Bytes b(2 * s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Low byte first: 0x1234 becomes 0x34 and then 0x12, which to_samples puts back together.
    b[2 * i] = static_cast<std::uint8_t>(s[i] & 0xff);
    b[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
  }
  return b;
}

Samples to_samples(const Bytes& b) {
  // The division drops an odd last byte, so the loop never reads past the end of b.
  Samples s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

// Turns each byte into one sample of the same value (200 stays 200), where to_samples joins two
// bytes into one. The range constructor converts element by element.
Samples widened(const Bytes& b) { return Samples(b.begin(), b.end()); }

// Flat blocks over the whole 16-bit range plus noise, so that samples above
// 255 (and above 32767, negative as Java shorts) take both the mean and the
// median paths.
Samples blocky_u16(int x_size, int y_size, int z_size, std::uint32_t seed, int noise) {
  std::mt19937 rng(seed);
  // noise must not be negative: a distribution needs its lower end at or below its upper one.
  std::uniform_int_distribution<int> level(0, 65535), jitter(-noise, noise);
  std::vector<int> levels(64);
  for (auto& v : levels) v = level(rng);
  // The cast comes first so that the whole product is worked out in size_t and not in int.
  Samples s(static_cast<size_t>(x_size) * y_size * z_size);
  size_t i = 0;
  for (int z = 0; z < z_size; ++z)
    for (int y = 0; y < y_size; ++y)
      for (int x = 0; x < x_size; ++x) {
        // The integer divisions give one level to each 4 x 4 x 4 block, and & 63 keeps the index
        // inside the 64 levels. At x 8, y 4, z 0 it is 2 * 7 + 1 * 13 = 27; at x 40, y 0, z 0 it
        // is 70, which wraps to 6.
        const int v = levels[((x / 4) * 7 + (y / 4) * 13 + (z / 4) * 29) & 63] + jitter(rng);
        // Without the clamp a level of 65500 with a jitter of 100 would wrap from 65600 to 64 and
        // put a dark speck in a bright block.
        s[i++] = static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
      }
  return s;
}

Samples epi_u16() { return to_samples(test::read_file(test::sample_path("epi_128x96x24.u16"))); }
constexpr int kEpiX = 128, kEpiY = 96, kEpiZ = 24;

// Owns a 16-bit brightness table for as long as the object lives: the constructor has the library
// fill in handle_, the destructor gives it back. The pointer from get() must not be used after
// that.
class Lut16 {
 public:
  Lut16(int bt, int form) { setup_brightness_lut_u16(&handle_, bt, form); }
  ~Lut16() { free_brightness_lut_u16(handle_); }
  // A copy would hold the same handle and free it a second time.
  Lut16(const Lut16&) = delete;
  Lut16& operator=(const Lut16&) = delete;
  const unsigned char* get() const { return handle_; }

 private:
  unsigned char* handle_ = nullptr;
};

// One smoothing set-up, shared by the harness arguments, the direct library call and the expected
// reports, so that the three cannot drift apart. The one dt serves every axis.
struct Smoothing {
  const char* op;  // smooth2d or smooth3d; the _u16 (and _threaded) native is run
  bool flat;
  float dt;
  int bt;
  bool exclude;
};

// Builds the harness arguments in their fixed order. op is separate from c.op because callers add
// _u16 or _threaded_u16 to it, and c.op is not read here; a threaded native takes one more
// argument, which the caller appends.
std::vector<std::string> smoothing_args(const std::string& op, const Smoothing& c, int x, int y,
                                        int z) {
  return {op,
          c.flat ? "1" : "0",
          std::to_string(c.dt),
          std::to_string(c.bt),
          std::to_string(x),
          std::to_string(y),
          std::to_string(z),
          c.exclude ? "1" : "0"};
}

// Gives the expected result by calling the library directly. s is taken by value because the
// routine smooths in place; the caller's samples stay as they were for the harness run and the
// comparison.
Samples smooth_in_cpp(Samples s, const Smoothing& c, int x, int y, int z) {
  // No form is among the harness arguments, so this 2 has to agree with the form the natives pick
  // for themselves.
  Lut16 lut(c.bt, 2);
  if (std::string(c.op) == "smooth2d") {
    drovel_smoothing2d_threaded_u16(nullptr, nullptr, c.flat, s.data(), c.dt, c.dt, x, y, z,
                                    lut.get(), c.exclude, 1);
  } else {
    drovel_smoothing3d_threaded_u16(nullptr, nullptr, c.flat, s.data(), c.dt, c.dt, c.dt, x, y, z,
                                    lut.get(), c.exclude, 1);
  }
  return s;
}

// The reports the byte natives make: after each slice in 2D; before each
// slice of the enlarged volume in 3D.
Pairs expected_progress(const Smoothing& c, int z) {
  Pairs p;
  const bool volume = std::string(c.op) == "smooth3d";
  // The border added on each side: dt 1 gives 2 + 1 = 3, dt 1.5 gives 3 + 1 = 4, and the flat mask
  // needs 1.
  const int r = c.flat ? 1 : static_cast<int>(2 * c.dt) + 1;
  for (int i = 0; i < z; ++i) {
    if (!volume) {
      p.emplace_back(i, z);
    } else if (c.flat) {
      // For z 4 the enlarged volume has 6 slices and the pairs run from (1, 6) to (4, 6).
      p.emplace_back(i + 1, z + 2);
    } else {
      // For z 4 and dt 1 the border is 3, so the pairs run from (0, 10) to (3, 10).
      p.emplace_back(i, z + 2 * r);
    }
  }
  return p;
}

// Checks the harness run, not the native's answer: a Java exception does not make this fail, so
// the bad-input test uses it too and callers check run.exception on their own.
void expect_clean(const jvm::Run& run) {
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.jni_warnings.empty()) << run.output;
  EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
}

// Each smoothing native, plain and threaded, on full-range random data and
// on the real 16-bit volume: the routine's result and the byte natives'
// progress reports.
TEST(U16Host, SmoothingMatchesTheRoutines) {
  struct Data {
    const char* name;
    Samples samples;
    int x, y, z;
  };
  const Data data[] = {{"random", blocky_u16(29, 23, 4, 5, 300), 29, 23, 4},
                       {"epi", epi_u16(), kEpiX, kEpiY, kEpiZ}};
  const Smoothing cases[] = {{"smooth2d", false, 1.5f, 91, true},
                             {"smooth2d", true, 1, 2000, false},
                             {"smooth3d", false, 1, 91, true},
                             {"smooth3d", true, 1, 700, false}};
  for (const Data& d : data)
    for (const Smoothing& c : cases) {
      const Samples want = smooth_in_cpp(d.samples, c, d.x, d.y, d.z);
      // If the routine left the data alone, a native that did nothing would pass the comparison
      // below.
      ASSERT_NE(want, d.samples) << d.name << " " << c.op;
      const std::string u16 = std::string(c.op) + "_u16";
      const std::string threaded = std::string(c.op) + "_threaded_u16";
      for (const std::string& op : {u16, threaded}) {
        std::vector<std::string> args = smoothing_args(op, c, d.x, d.y, d.z);
        if (op == threaded) args.push_back("0");
        const jvm::Run run = jvm::run_harness(args, to_bytes(d.samples));
        expect_clean(run);
        const std::string what = std::string(d.name) + " " + op + " flat " +
                                 std::to_string(c.flat) + " bt " + std::to_string(c.bt);
        EXPECT_TRUE(run.exception.empty()) << what << ": " << run.exception;
        EXPECT_EQ(run.progress, expected_progress(c, d.z)) << what;
        EXPECT_EQ(to_samples(run.image), want) << what;
      }
    }
}

// Samples within 0..255 give exactly the byte natives' result, widened.
TEST(U16Host, SmoothingOfByteRangeSamplesIsTheByteResultWidened) {
  const Bytes epi = test::read_file(test::sample_path("epi_128x96x24.u8"));
  const Smoothing cases[] = {{"smooth2d", false, 1.5f, 20, true}, {"smooth3d", false, 1, 20, true}};
  for (const Smoothing& c : cases) {
    const jvm::Run bytes = jvm::run_harness(smoothing_args(c.op, c, kEpiX, kEpiY, kEpiZ), epi);
    const jvm::Run wide = jvm::run_harness(
        smoothing_args(std::string(c.op) + "_u16", c, kEpiX, kEpiY, kEpiZ), to_bytes(widened(epi)));
    expect_clean(wide);
    // Guards against both natives passing by leaving their input untouched.
    EXPECT_NE(bytes.image, epi) << c.op;
    EXPECT_EQ(to_samples(wide.image), widened(bytes.image)) << c.op;
    EXPECT_EQ(wide.progress, bytes.progress) << c.op;
  }
}

struct Edges {
  bool small, principle, thin;
  int max_no, bt, mode;
};

// Keeps to the argument order of the harness's edge operations; there is no z, and the threaded
// native's extra argument is appended by the caller.
std::vector<std::string> edge_args(const std::string& op, const Edges& c, int x, int y) {
  return {op,
          c.small ? "1" : "0",
          c.principle ? "1" : "0",
          c.thin ? "1" : "0",
          std::to_string(c.max_no),
          std::to_string(c.bt),
          std::to_string(x),
          std::to_string(y),
          std::to_string(c.mode)};
}

TEST(U16Host, EdgesMatchTheRoutine) {
  const Samples epi = epi_u16();
  // One slice is 128 * 96 = 12288 samples, so slice 12 starts at sample 147456.
  const size_t plane = static_cast<size_t>(kEpiX) * kEpiY;
  struct Data {
    const char* name;
    Samples samples;
    int x, y;
  };
  const Data data[] = {
      {"epi slice 12", Samples(epi.begin() + 12 * plane, epi.begin() + 13 * plane), kEpiX, kEpiY},
      {"random", blocky_u16(61, 47, 1, 9, 200), 61, 47}};
  const Edges cases[] = {{false, false, true, 2775, 91, 0},
                         {false, false, false, 2000, 1500, 1},
                         {true, false, true, 2775, 91, 0},
                         {false, true, false, 2775, 91, 0},
                         {true, true, false, 2775, 300, 0}};
  for (const Data& d : data)
    for (const Edges& c : cases) {
      Samples want = d.samples;
      drovel_edges_threaded_u16(c.small, want.data(), c.principle, c.thin, c.max_no, c.bt, d.x, d.y,
                                c.mode, 1);
      // White rings and the strongest response are the type's maximum.
      if (c.principle || c.mode == 0) {
        // Shows that the data has edges to find. The case with mode 1 and no principle is left out
        // because no ring is drawn there, so 65535 need not occur.
        EXPECT_EQ(*std::max_element(want.begin(), want.end()), 65535) << d.name << " bt " << c.bt;
      }
      for (const char* op : {"edges_u16", "edges_threaded_u16"}) {
        std::vector<std::string> args = edge_args(op, c, d.x, d.y);
        if (std::string(op) == "edges_threaded_u16") args.push_back("3");
        const jvm::Run run = jvm::run_harness(args, to_bytes(d.samples));
        expect_clean(run);
        EXPECT_TRUE(run.exception.empty()) << run.exception;
        EXPECT_TRUE(run.progress.empty()) << op;
        EXPECT_EQ(to_samples(run.image), want)
            << d.name << " " << op << " small " << c.small << " principle " << c.principle;
      }
    }
}

// What each native refuses, leaving the array alone: sizes that do not fit
// the array (counted in shorts), no array, and with the library's message a
// brightness threshold outside 1..65535 and a distance threshold that sizes
// no window.
TEST(U16Host, BadInputIsRefusedAndTheArrayLeftAlone) {
  // 10 x 10 x 1 gives the 100 samples that the expected messages name; the harness gets them as
  // 200 bytes.
  const Samples image = blocky_u16(10, 10, 1, 3, 100);
  const std::string iae = "java.lang.IllegalArgumentException: ";
  const std::string fit = " do not fit an image array of length 100";
  struct Case {
    const char* op;
    int x, y, z, bt;
    // Text, so that a case can pass NaN; empty in the edge cases, which take no distance
    // threshold.
    const char* dt;
    bool null_array;
    std::string exception;
  };
  const std::string bt_message =
      " must be a brightness threshold from 1 to 65535 for 16-bit samples";
  // 65536 cubed is 2^48, and 65536 * 65536 already wraps to 0 in 32 bits, so that row fails if the
  // sizes are multiplied in an int. The dt of 322 sits exactly on the limit and shows that the
  // limit itself is refused.
  const Case cases[] = {
      {"smooth2d_u16", 10, 10, 2, 20, "1", false, iae + "x_size 10, y_size 10, z_size 2" + fit},
      {"smooth3d_u16", 11, 10, 1, 20, "1", false, iae + "x_size 11, y_size 10, z_size 1" + fit},
      {"smooth2d_u16", -1, 10, 1, 20, "1", false, iae + "x_size -1, y_size 10, z_size 1" + fit},
      {"smooth3d_u16", 65536, 65536, 65536, 20, "1", false,
       iae + "x_size 65536, y_size 65536, z_size 65536" + fit},
      {"edges_u16", 10, 11, 0, 20, "", false, iae + "x_size 10, y_size 11, z_size 1" + fit},
      {"smooth2d_u16", 10, 10, 1, 20, "1", true,
       "java.lang.NullPointerException: image array is null"},
      {"smooth3d_u16", 10, 10, 1, 20, "1", true,
       "java.lang.NullPointerException: image array is null"},
      {"edges_u16", 10, 10, 0, 20, "", true, "java.lang.NullPointerException: image array is null"},
      {"smooth2d_u16", 10, 10, 1, -1, "1", false, iae + "bt -1" + bt_message},
      {"smooth2d_u16", 10, 10, 1, 0, "1", false, iae + "bt 0" + bt_message},
      {"smooth3d_u16", 10, 10, 1, 65536, "1", false, iae + "bt 65536" + bt_message},
      {"edges_u16", 10, 10, 0, 70000, "", false, iae + "bt 70000" + bt_message},
      {"edges_u16", 10, 10, 0, 0, "", false, iae + "bt 0" + bt_message},
      {"smooth2d_u16", 10, 10, 1, 20, "NaN", false,
       iae + "dt_x nan must be above 0 and below 11584.5"},
      {"smooth3d_u16", 10, 10, 1, 20, "322", false, iae + "dt_x 322 must be above 0 and below 322"},
  };
  for (const Case& c : cases) {
    const bool edges = std::string(c.op) == "edges_u16";
    const std::vector<std::string> args = edges ? std::vector<std::string>{c.op,
                                                                           "0",
                                                                           "0",
                                                                           "1",
                                                                           "2775",
                                                                           std::to_string(c.bt),
                                                                           std::to_string(c.x),
                                                                           std::to_string(c.y),
                                                                           "0"}
                                                : std::vector<std::string>{c.op,
                                                                           "0",
                                                                           c.dt,
                                                                           std::to_string(c.bt),
                                                                           std::to_string(c.x),
                                                                           std::to_string(c.y),
                                                                           std::to_string(c.z),
                                                                           "0"};
    const jvm::Run run =
        jvm::run_harness(args, to_bytes(image), jvm::Host::kWithProgress,
                         c.null_array ? std::vector<std::string>{"-Dharness.nullArray=true"}
                                      : std::vector<std::string>{});
    expect_clean(run);
    EXPECT_EQ(run.exception, c.exception) << c.op;
    EXPECT_TRUE(run.progress.empty()) << c.op;
    EXPECT_EQ(to_samples(run.image), image) << c.op << " " << c.exception;
  }
  // The rule's ends are taken.
  for (int bt : {1, 65535}) {
    const Smoothing c{"smooth2d", false, 1, bt, false};
    const jvm::Run run =
        jvm::run_harness(smoothing_args("smooth2d_u16", c, 10, 10, 1), to_bytes(image));
    expect_clean(run);
    EXPECT_TRUE(run.exception.empty()) << bt << ": " << run.exception;
    EXPECT_EQ(to_samples(run.image), smooth_in_cpp(image, c, 10, 10, 1)) << bt;
  }
}

TEST(U16Host, HostWithoutSetProgressStillSmooths) {
  const Samples stack = blocky_u16(12, 10, 4, 3, 300);
  // The Gaussian path refuses a dt that is not above 0, but the flat mask takes this 0.
  const Smoothing c{"smooth2d", true, 0, 2000, false};
  const jvm::Run run = jvm::run_harness(smoothing_args("smooth2d_u16", c, 12, 10, 4),
                                        to_bytes(stack), jvm::Host::kWithoutProgress);
  expect_clean(run);
  EXPECT_TRUE(run.exception.empty()) << run.exception;
  // One line for each of the four slices: the missing method costs the reports but does not stop
  // the smoothing.
  EXPECT_EQ(jvm::count(run.output, "method not found \n"), 4) << run.output;
  EXPECT_EQ(to_samples(run.image), smooth_in_cpp(stack, c, 12, 10, 4));
}

// Allocations of each short[] native made to fail in turn: the native
// prints the library's line, throws OutOfMemoryError naming what it could
// not have, in bytes of 16-bit samples, and leaves the array unchanged.
// Sizes as in NativeMemory (smoothing_host_test.cc): a 37 x 29 (x 5) image,
// dt 5.6 (border 12), an edge array 7 samples longer than the image; the
// 16-bit table has 131071 entries.
TEST(U16NativeMemory, AllocationsThatFailThrowAndLeaveTheArrayUnchanged) {
  if (!jvm::kCanFailAllocations) GTEST_SKIP() << "malloc belongs to the sanitizer here";
  const size_t x = 37, y = 29, z = 5;
  struct Case {
    const char* op;
    // Handed to the harness to pick the allocation that fails, and also the number the exception
    // must name, so it has to be exact.
    size_t bytes;
    const char* what;
  };
  // The 24 is the border of 12 on both sides. In 2D the enlarged copy takes 2 * (61 * 53 + 256) =
  // 6978 bytes, in 3D 2 * (61 * 53 * 29 + 256) = 188026. The sizes within one op all differ, so
  // each case names a different allocation.
  const Case cases[] = {
      {"smooth2d_u16", 2 * x * y * z, "elements of the image array"},
      {"smooth2d_u16", 2 * ((x + 24) * (y + 24) + 256), "enlarged copy"},
      {"smooth2d_u16", 131071, "brightness similarity table"},
      {"smooth3d_u16", 2 * x * y * z, "elements of the image array"},
      {"smooth3d_u16", 2 * ((x + 24) * (y + 24) * (z + 24) + 256), "enlarged copy"},
      {"edges_u16", 2 * (x * y + 7), "elements of the image array"},
      {"edges_u16", x * y * sizeof(int), "response map"},
      {"edges_u16", x * y, "edge mark map"},
      {"edges_u16", 131071, "brightness similarity table"},
  };
  for (const Case& c : cases) {
    const bool edges = std::string(c.op) == "edges_u16";
    // The op in Smoothing can stay empty because smoothing_args uses its own first argument
    // instead.
    const std::vector<std::string> args =
        edges ? std::vector<std::string>{c.op, "0", "0", "1", "2775", "91", "37", "29", "0"}
              : smoothing_args(c.op, Smoothing{"", false, 5.6f, 91, false}, x, y, z);
    // The edge input is one row of 1080 samples, though the native is told 37 x 29 = 1073. The
    // copy of the array therefore takes 2160 bytes, while the maps are sized by the image.
    const Samples in = edges ? blocky_u16(x * y + 7, 1, 1, 4, 300) : blocky_u16(x, y, z, 3, 300);
    const jvm::Run run = jvm::run_harness_failing_alloc(args, to_bytes(in), c.bytes);
    const std::string want =
        std::string("java.lang.OutOfMemoryError: drovel: not enough memory for the ") + c.what +
        " (" + std::to_string(c.bytes) + " bytes)";
    EXPECT_EQ(run.exception, want) << c.op << " " << c.bytes << "\n" << run.output;
    EXPECT_EQ(jvm::count(run.output, "Not enough memory! \n"), 1) << c.op << " " << c.what;
    EXPECT_TRUE(run.progress.empty()) << c.op << " " << c.what;
    EXPECT_EQ(to_samples(run.image), in) << c.op << " " << c.what;
  }
}

}  // namespace
