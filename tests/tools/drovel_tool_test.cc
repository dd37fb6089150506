// The drovel tool, run as a program: every smoothing option on a real
// sample against the library routines called directly, the help, and every
// refusal with its message and status.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "pgm_file.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using test::Bytes;

const std::string kSample = test::sample_path("camera_512x512.pgm");
const char kReadSample[] = "READ VALUE 262144 \n";

test::ChildResult run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), DROVEL_TOOL);
  return test::run_program(args);
}

Bytes classic(int bt, float dt, bool flat) {
  int x = 0, y = 0;
  Bytes image = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::Lut lut(bt, 2);
  drovel_smoothing(flat, image.data(), dt, x, y, lut.get());
  return image;
}

struct Smoothing {
  std::vector<std::string> options;
  int bt;
  float dt;
  bool flat;
};

TEST(DrovelTool, SmoothingOptionsMatchTheLibrary) {
  const Smoothing cases[] = {
      {{}, 20, 4, false},
      {{"-s"}, 20, 4, false},
      {{"-t", "10"}, 10, 4, false},
      {{"-t", "-20"}, 20, 4, false},  // the table of -20 is that of 20
      {{"-d", "2"}, 20, 2, false},
      {{"-d", "3.3333333"}, 20, 3.3333333f, false},
      {{"-d", "1.5", "-t", "35"}, 35, 1.5f, false},
      {{"-3"}, 20, 4, true},
      {{"-3", "-t", "30", "-d", "0"}, 30, 0, true},  // the flat block reads no threshold
      {{"-s", "-n", "-b"}, 20, 4, false},            // edge options do not touch smoothing
      {{"-d", "1", "-d", "2"}, 20, 2, false},        // the last value counts
  };
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  for (const Smoothing& c : cases) {
    std::vector<std::string> args = {kSample, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ChildResult r = run_tool(args);
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    EXPECT_TRUE(r.exited && r.status == 0) << label << r;
    EXPECT_EQ(r.out, kReadSample) << label;
    EXPECT_EQ(r.err, "") << label;
    int x = 0, y = 0;
    const Bytes written = test::read_written_pgm(out, &x, &y);
    EXPECT_EQ(x, 512) << label;
    EXPECT_EQ(y, 512) << label;
    EXPECT_EQ(written, classic(c.bt, c.dt, c.flat)) << label;
  }
}

TEST(DrovelTool, ZeroBrightnessThresholdCopiesTheImage) {
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  const test::ChildResult r = run_tool({kSample, out, "-t", "0"});
  EXPECT_TRUE(r.exited && r.status == 0) << r;
  EXPECT_EQ(test::read_file(out), test::read_file(kSample));
}

TEST(DrovelTool, HelpWithoutArgumentsOrWithH) {
  const test::ChildResult help = test::run_in_child([] { usage(); });
  ASSERT_EQ(help.status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-h"}, {"in.pgm", "out.pgm", "-e", "-h"}}) {
    const test::ChildResult r = run_tool(args);
    EXPECT_TRUE(r.exited && r.status == 0) << r;
    EXPECT_EQ(r.out, help.out);
    EXPECT_EQ(r.err, "");
  }
}

struct Refusal {
  std::vector<std::string> options;
  std::string err;
};

TEST(DrovelTool, BadCommandLinesAreRefusedBeforeAnythingIsRead) {
  const Refusal cases[] = {
      {{"-x"}, "drovel: unknown option -x (drovel -h lists them)\n"},
      {{"-s5"}, "drovel: unknown option -s5 (drovel -h lists them)\n"},
      {{"--"}, "drovel: unknown option -- (drovel -h lists them)\n"},
      {{"-"}, "drovel: unknown option - (drovel -h lists them)\n"},
      {{"-e", "more.pgm"},
       "drovel: unexpected argument more.pgm: options follow the two file names\n"},
      {{"-t"}, "drovel: option -t needs a value\n"},
      {{"-s", "-d"}, "drovel: option -d needs a value\n"},
      {{"-t", "abc"}, "drovel: the value 'abc' of -t is not a whole number\n"},
      {{"-t", "1.5"}, "drovel: the value '1.5' of -t is not a whole number\n"},
      {{"-t", ""}, "drovel: the value '' of -t is not a whole number\n"},
      {{"-t", "99999999999"}, "drovel: the value '99999999999' of -t is out of range\n"},
      {{"-d", "1.5x"}, "drovel: the value '1.5x' of -d is not a number\n"},
      {{"-d", "nan"}, "drovel: the value 'nan' of -d is not a number\n"},
      {{"-d", ""}, "drovel: the value '' of -d is not a number\n"},
      {{"-c"}, "drovel: option -c: corner detection is not available\n"},
      {{"-q"}, "drovel: option -q: corner detection is not available\n"},
      {{"-e", "-c", "-t", "10"}, "drovel: option -c: corner detection is not available\n"},
  };
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  for (const Refusal& c : cases) {
    std::vector<std::string> args = {kSample, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ChildResult r = run_tool(args);
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.options[0] << ": " << r;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");  // the image was not read
    EXPECT_TRUE(test::read_file(out).empty()) << "an output file was written";
  }
  const test::ChildResult one = run_tool({kSample});
  EXPECT_TRUE(one.exited && one.status == EXIT_FAILURE) << one;
  EXPECT_EQ(one.err,
            "drovel: an output file is needed after " + kSample + " (drovel -h shows how)\n");
}

TEST(DrovelTool, LibraryRefusalsEndTheToolWithTheirMessages) {
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  const std::string plain = dir.write("plain.pgm", "P2\n1 1\n255\n0\n");
  const std::string missing = dir.file("missing.pgm");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{kSample, out, "-d", "16"},
       std::string(kReadSample) + "Distance_thresh (16.000000) too big for integer arithmetic.\n"
                                  "Either reduce it to <=15 or recompile with variable \"total\"\n"
                                  "as a float: see top \"defines\" section.\n",
       ""},
      {{kSample, out, "-3", "-d", "20"},
       std::string(kReadSample) + "Distance_thresh (20.000000) too big for integer arithmetic.\n"
                                  "Either reduce it to <=15 or recompile with variable \"total\"\n"
                                  "as a float: see top \"defines\" section.\n",
       ""},
      {{kSample, out, "-d", "0"},
       std::string(kReadSample) +
           "Distance_thresh (0.000000) must be greater than 0 for the Gaussian mask.\n",
       ""},
      {{kSample, out, "-d", "-2"},
       std::string(kReadSample) +
           "Distance_thresh (-2.000000) must be greater than 0 for the Gaussian mask.\n",
       ""},
      {{missing, out}, "", "Can't input image " + missing + ".\n"},
      {{plain, out}, "", "Image " + plain + " does not have binary PGM header.\n"},
      {{kSample, dir.file("no/such/dir.pgm")},
       kReadSample,
       "Can't output image" + dir.file("no/such/dir.pgm") + ".\n"},
      {{kSample, "/dev/full"}, kReadSample, "Can't write image /dev/full.\n"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = run_tool(c.args);
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.args[1] << ": " << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(test::read_file(out).empty()) << "an output file was written";
}

TEST(DrovelTool, ImageTooLargeForMemoryIsRefused) {
  // A header promising 40000 x 40000 pixels under a limit on the address
  // space (or, in a sanitizer build, on the size of one allocation).
  test::TempDir dir;
  const std::string huge = dir.write("huge.pgm", "P5\n40000 40000\n255\nabc");
  const test::ChildResult r = test::run_program({DROVEL_TOOL, huge, dir.file("out.pgm")}, [] {
#if defined(__SANITIZE_ADDRESS__)
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=512", 1);
#else
    const rlimit limit = {512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
  });
  EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << r;
  // A sanitizer notes the failed allocation in a line of its own first.
  std::string err = r.err;
  if (err.rfind("==", 0) == 0) err.erase(0, err.find('\n') + 1);
  EXPECT_EQ(err, "Not enough memory for image " + huge + " (40000x40000).\n");
}

}  // namespace
