// The drovel tool, run as a program: every smoothing option on a real
// sample against the library routines called directly, the help, the
// output through a pipe, and every refusal with its message and status.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "pgm_file.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using test::Bytes;

const std::string kSample = test::sample_path("camera_512x512.pgm");

// Takes the list by value so that the program's path can be put in front; callers pass only what
// follows it, and an empty list runs the tool without arguments.
test::ChildResult run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), DROVEL_TOOL);
  return test::run_program(args);
}

// The expected pixels of a smoothing run. The sample is read afresh on each call because
// drovel_smoothing overwrites the image it is given.
Bytes classic(int bt, float dt, bool flat) {
  int x = 0, y = 0;
  Bytes image = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::Lut lut(bt, 2);
  drovel_smoothing(flat, image.data(), dt, x, y, lut.get());
  return image;
}

// `options` is what the tool receives; the rest is what classic() needs to reach the same pixels
// by direct calls.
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
      {{"-t", "1"}, 1, 4, false},  // the smallest threshold the library takes
      {{"-d", "2"}, 20, 2, false},
      {{"-d", "3.3333333"}, 20, 3.3333333f, false},
      {{"-d", "1.5", "-t", "35"}, 35, 1.5f, false},
      {{"-3"}, 20, 4, true},
      {{"-3", "-t", "30", "-d", "0"}, 30, 0, true},  // the flat block reads no threshold
      {{"-s", "-n", "-b"}, 20, 4, false},            // edge options do not touch smoothing
      {{"-d", "1", "-d", "2"}, 20, 2, false},        // the last value counts
      {{"-l", "262144"}, 20, 4, false},              // a limit the image just meets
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
    EXPECT_EQ(r.out, "") << label;  // standard output may carry the image
    EXPECT_EQ(r.err, "") << label;
    int x = 0, y = 0;
    const Bytes written = test::read_written_pgm(out, &x, &y);
    EXPECT_EQ(x, 512) << label;
    EXPECT_EQ(y, 512) << label;
    EXPECT_EQ(written, classic(c.bt, c.dt, c.flat)) << label;
  }
}

TEST(DrovelTool, HelpWithoutArgumentsOrWithH) {
  // The expected text comes from usage() itself, so a change of wording needs no edit here. The
  // status is asserted first, since output from a failed child would be no basis for the
  // comparisons.
  const test::ChildResult help = test::run_in_child([] { usage(); });
  ASSERT_EQ(help.status, 0);
  // The last list names an in.pgm that the test never creates, so status 0 shows that -h takes
  // effect before the input is opened. The first list spells out its type because the other braces
  // give none to deduce.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-h"}, {"in.pgm", "out.pgm", "-e", "-h"}}) {
    const test::ChildResult r = run_tool(args);
    EXPECT_TRUE(r.exited && r.status == 0) << r;
    EXPECT_EQ(r.out, help.out);
    EXPECT_EQ(r.err, "");
  }
}

// Options that follow two valid file names, and the complete error output they must cause.
struct Refusal {
  std::vector<std::string> options;
  std::string err;
};

TEST(DrovelTool, BadCommandLinesAreRefusedBeforeAnythingIsRead) {
  // Malformed and oversized values have different messages: 1.5 is not a whole number, while
  // 99999999999 is one but does not fit. 2147483648 is one more than the largest 32-bit int. The
  // text nan counts as no number, although strtod would accept it.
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
      {{"-l"}, "drovel: option -l needs a value\n"},
      {{"-l", "many"}, "drovel: the value 'many' of -l is not a whole number\n"},
      {{"-l", "0"}, "drovel: the value '0' of -l is not a pixel count of 1 or more\n"},
      {{"-l", "-5"}, "drovel: the value '-5' of -l is not a pixel count of 1 or more\n"},
      {{"-l", "2147483648"}, "drovel: the value '2147483648' of -l is out of range\n"},
  };
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  for (const Refusal& c : cases) {
    std::vector<std::string> args = {kSample, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ChildResult r = run_tool(args);
    // The message uses options[0], so each row needs at least one option.
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.options[0] << ": " << r;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");  // the image was not read
    // read_file gives no bytes for a path that does not exist, which is the state expected here.
    // The path is shared, so a file written by one case would also fail the later ones.
    EXPECT_TRUE(test::read_file(out).empty()) << "an output file was written";
  }
  // The loop always passes both file names, so the command line with only an input is tested
  // apart.
  const test::ChildResult one = run_tool({kSample});
  EXPECT_TRUE(one.exited && one.status == EXIT_FAILURE) << one;
  EXPECT_EQ(one.err,
            "drovel: an output file is needed after " + kSample + " (drovel -h shows how)\n");
}

// The library's own checks: its message after "drovel: " on standard
// error, nothing on standard output, no output file.
TEST(DrovelTool, LibraryRefusalsEndTheToolWithTheirMessages) {
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  const std::string plain = dir.write("plain.pgm", "P2\n1 1\n255\n0\n");
  const std::string missing = dir.file("missing.pgm");
  // dt 4 reaches 7 pixels each way: a mask of 15 x 15.
  const std::string small = dir.write("small.pgm", "P5\n15 14\n255\n" + std::string(15 * 14, 'x'));
  const std::string bt_rule =
      " must be a brightness threshold from 1 to 2147483647 for 8-bit samples\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{kSample, out, "-d", "16"}, "drovel: dt 16 must be above 0 and at most 15\n"},
      {{kSample, out, "-d", "15.001"}, "drovel: dt 15.001 must be above 0 and at most 15\n"},
      {{kSample, out, "-d", "inf"}, "drovel: dt inf must be above 0 and at most 15\n"},
      // The flat block reads no threshold, but one above 15 is refused still.
      {{kSample, out, "-3", "-d", "20"}, "drovel: dt 20 must be above 0 and at most 15\n"},
      {{kSample, out, "-d", "0"}, "drovel: dt 0 must be above 0 and at most 15\n"},
      {{kSample, out, "-d", "-2"}, "drovel: dt -2 must be above 0 and at most 15\n"},
      {{kSample, out, "-t", "0"}, "drovel: bt 0" + bt_rule},
      {{kSample, out, "-t", "-20"}, "drovel: bt -20" + bt_rule},
      {{kSample, out, "-e", "-t", "0"}, "drovel: bt 0" + bt_rule},
      {{kSample, out, "-p", "-t", "-5"}, "drovel: bt -5" + bt_rule},
      {{small, out},
       "drovel: the image of 15 x 14 is smaller than the mask of 15 x 15 that dt 4 gives\n"},
      {{missing, out}, "drovel: " + missing + " cannot be opened: No such file or directory\n"},
      {{plain, out},
       "drovel: " + plain +
           " does not have a binary PGM header: its magic number is \"P2\" (plain PGM), not "
           "\"P5\"\n"},
      {{kSample, out, "-l", "262143"},
       "drovel: " + kSample +
           " is too large: 512x512 is 262144 pixels, above the limit of 262143 pixels\n"},
      {{kSample, dir.file("no/such/dir.pgm")},
       "drovel: Can't output image " + dir.file("no/such/dir.pgm") +
           ": cannot create a new file in its folder " + dir.file("no/such") +
           ": No such file or directory\n"},
      {{kSample, dir.file("")},
       "drovel: Can't output image " + dir.file("") + ": Is a directory\n"},
      {{kSample, "/dev/full"}, "drovel: Can't write image /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = run_tool(c.args);
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.args[1] << ": " << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(test::read_file(out).empty()) << "an output file was written";
}

TEST(DrovelTool, ImagesJustTheMasksSizeAreSmoothed) {
  // 15 x 15 is the mask of dt 4, 3 x 3 that of the flat block.
  const Bytes pixels = test::random_image(15 * 15, 5);
  test::TempDir dir;
  const std::string in =
      dir.write("in.pgm", "P5\n15 15\n255\n" + std::string(pixels.begin(), pixels.end()));
  const std::string tiny =
      dir.write("tiny.pgm", "P5\n3 3\n255\n" + std::string(pixels.begin(), pixels.begin() + 9));
  const std::string out = dir.file("out.pgm");
  struct Case {
    std::string in;
    std::vector<std::string> options;
    int size;
    bool flat;
  };
  for (const Case& c : {Case{in, {}, 15, false}, Case{tiny, {"-3"}, 3, true}}) {
    std::vector<std::string> args = {c.in, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ChildResult r = run_tool(args);
    EXPECT_TRUE(r.exited && r.status == 0) << r;
    Bytes expected(pixels.begin(), pixels.begin() + c.size * c.size);
    test::Lut lut(20, 2);
    drovel_smoothing(c.flat, expected.data(), 4.0f, c.size, c.size, lut.get());
    int x = 0, y = 0;
    EXPECT_EQ(test::read_written_pgm(out, &x, &y), expected) << c.size;
  }
}

constexpr bool defined_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// In the child before the tool starts: no allocation above `megabytes`,
// through the sanitizer's option in a sanitizer build (whose shadow memory
// rules out a limit on the address space), else through that limit.
void limit_memory(int megabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DROVEL_THREAD_SANITIZER)
  const bool thread = !defined_address_sanitizer();
  setenv(thread ? "TSAN_OPTIONS" : "ASAN_OPTIONS",
         ("allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(megabytes)).c_str(),
         1);
#else
  const rlim_t bytes = static_cast<rlim_t>(megabytes) << 20;
  const rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// A sanitizer notes a failed allocation in a line of its own first.
std::string without_sanitizer_note(std::string err) {
  // rfind with position 0 tests only the start of the text. If there is no line end, find gives
  // npos, npos + 1 wraps to 0 and nothing is erased.
  if (err.rfind("==", 0) == 0) err.erase(0, err.find('\n') + 1);
  return err;
}

TEST(DrovelTool, ImageTooLargeForMemoryIsRefused) {
  // A header of 40000 x 40000 pixels in front of as many bytes (a sparse
  // file: no disk is used), under the limit the option raises, and 256 MiB
  // of memory at most.
  test::TempDir dir;
  const std::string huge = dir.write("huge.pgm", "P5\n40000 40000\n255\n");
  std::filesystem::resize_file(huge, 19 + 1600000000ull);
  const test::ChildResult r = test::run_program(
      {DROVEL_TOOL, huge, dir.file("out.pgm"), "-l", "1600000000"}, [] { limit_memory(256); });
  EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(without_sanitizer_note(r.err),
            "drovel: " + huge +
                " needs more memory than there is: 40000x40000 needs 1600000000 "
                "bytes\n");
}

// Small files whose headers promise gigapixels end in their refusal with 16
// MiB of memory: sizes are checked before anything is allocated, and with
// the limit raised the buffer grows only with the bytes the file holds.
TEST(DrovelTool, HostileHeadersAllocateNothingLarge) {
  test::TempDir dir;
  const std::string fuzzed = dir.write(
      "fuzzed.pgm", "P5\n62 26553555\n255\n" + std::string("\xff\0\x7f#P5 9\n\r\t\x80\x01!", 14));
  const std::string square =
      dir.write("square.pgm", "P5\n46340 46340\n255\n" + std::string(1024, 'x'));
  ASSERT_EQ(test::read_file(fuzzed).size(), 33u);
  ASSERT_EQ(test::read_file(square).size(), 1043u);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{fuzzed},
       "drovel: " + fuzzed +
           " is too large: 62x26553555 is 1646320410 pixels, above the limit of 268435456 "
           "pixels\n"},
      {{square},
       "drovel: " + square +
           " is too large: 46340x46340 is 2147395600 pixels, above the limit of 268435456 "
           "pixels\n"},
      {{fuzzed, "-l", "2147483647"},
       "drovel: " + fuzzed +
           " has the wrong size: the file holds 14 of the 1646320410 pixel bytes that "
           "62x26553555 needs\n"},
      {{square, "-l", "2147483647"},
       "drovel: " + square +
           " has the wrong size: the file holds 1024 of the 2147395600 pixel bytes that "
           "46340x46340 needs\n"},
  };
  const std::string out = dir.file("out.pgm");
  for (const Case& c : cases) {
    std::vector<std::string> args = {DROVEL_TOOL, c.args[0], out};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const test::ChildResult r = test::run_program(args, [] { limit_memory(16); });
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.args[0] << ": " << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives its entries in no specified order, so they are sorted to make
  // comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DrovelTool, WritesOverItsInput) {
  test::TempDir dir;
  const Bytes sample = test::read_file(kSample);
  // Works on a copy, since the tool is about to overwrite its input and the other tests share the
  // sample.
  const std::string in = dir.write("in.pgm", std::string(sample.begin(), sample.end()));
  const test::ChildResult r = run_tool({in, in, "-d", "2"});
  EXPECT_TRUE(r.exited && r.status == 0) << r;
  int x = 0, y = 0;
  EXPECT_EQ(test::read_written_pgm(in, &x, &y), classic(20, 2, false));
  // Any helper file left beside the result would show up as a second name.
  EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"in.pgm"});
}

// What the tool writes when its output is /dev/stdout and that is a pipe,
// with the status pclose gives.
Bytes piped_output(const std::vector<std::string>& args, int* status) {
  std::string command = "'" DROVEL_TOOL "'";
  for (const std::string& a : args) command += " '" + a + "'";
  Bytes bytes;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return bytes;
  unsigned char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  *status = pclose(pipe);
  return bytes;
}

// `drovel in.pgm /dev/stdout | ...`: the image alone reaches the pipe.
TEST(DrovelTool, StandardOutputThroughAPipeGetsTheFileItWouldWrite) {
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  const std::vector<std::string> option_sets[] = {{}, {"-e", "-t", "30"}, {"-p"}};
  for (const std::string& in : {kSample, test::sample_path("epi16_slice12_128x96.pgm")}) {
    for (const std::vector<std::string>& options : option_sets) {
      std::vector<std::string> to_file = {in, out}, to_pipe = {in, "/dev/stdout"};
      to_file.insert(to_file.end(), options.begin(), options.end());
      to_pipe.insert(to_pipe.end(), options.begin(), options.end());
      const std::string label = in + " " + (options.empty() ? "" : options[0]);
      const test::ChildResult r = run_tool(to_file);
      ASSERT_TRUE(r.exited && r.status == 0) << label << r;
      int status = -1;
      const Bytes piped = piped_output(to_pipe, &status);
      EXPECT_EQ(status, 0) << label;
      const Bytes file = test::read_file(out);
      ASSERT_GT(file.size(), 128u * 96u) << label;
      EXPECT_EQ(piped, file) << label;
    }
  }
}

// The tool writing over its input where the write fails: the input stays
// whole and no other file is left.
void expect_input_kept(const std::string& in, const std::vector<std::string>& options,
                       const std::function<void()>& before_exec, const std::string& reason) {
  const Bytes before = test::read_file(in);
  std::vector<std::string> args = {DROVEL_TOOL, in, in};
  args.insert(args.end(), options.begin(), options.end());
  const test::ChildResult r = test::run_program(args, before_exec);
  EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << r;
  EXPECT_EQ(r.err, "drovel: Can't write image " + in + ": " + reason + "\n");
  EXPECT_EQ(test::read_file(in), before) << "the input was changed";
  const std::string folder = in.substr(0, in.rfind('/'));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"in.pgm"}) << "a temporary file left behind";
}

TEST(DrovelTool, FailedWriteOverTheInputKeepsIt) {
  // A limit on the size of any file written, which any user may set: the
  // write fails as on a full disk (EFBIG in place of ENOSPC), whether the
  // tool inherits SIGXFSZ ignored or, as a shell gives it, at its default
  // (which would kill it mid-write).
  test::TempDir dir;
  const Bytes sample = test::read_file(kSample);
  const std::string in = dir.write("in.pgm", std::string(sample.begin(), sample.end()));
  for (const auto disposition : {SIG_IGN, SIG_DFL}) {
    expect_input_kept(
        in, {"-3"},
        [disposition] {
          std::signal(SIGXFSZ, disposition);  // as it is, it stays across exec
          const rlimit limit = {100000, 100000};
          setrlimit(RLIMIT_FSIZE, &limit);
        },
        "File too large");
  }
}

// "-" stands for standard input and output.
TEST(DrovelTool, DashIsTheStandardStreams) {
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  for (const std::string& in : {kSample, test::sample_path("epi16_slice12_128x96.pgm")}) {
    const test::ChildResult r = run_tool({in, out, "-e"});
    ASSERT_TRUE(r.exited && r.status == 0) << r;
    const Bytes expected = test::read_file(out);
    int status = -1;
    EXPECT_EQ(piped_output({in, "-", "-e"}, &status), expected) << in;
    EXPECT_EQ(status, 0);
    const test::ChildResult from_stdin = test::run_program({DROVEL_TOOL, "-", out, "-e"}, [&] {
      const int fd = open(in.c_str(), O_RDONLY);
      dup2(fd, STDIN_FILENO);
    });
    ASSERT_TRUE(from_stdin.exited && from_stdin.status == 0) << from_stdin;
    EXPECT_EQ(test::read_file(out), expected) << in;
  }
  const test::ChildResult empty = test::run_program({DROVEL_TOOL, "-", out}, [] {
    const int fd = open("/dev/null", O_RDONLY);
    dup2(fd, STDIN_FILENO);
  });
  EXPECT_TRUE(empty.exited && empty.status == 1) << empty;
  EXPECT_EQ(empty.err.rfind("drovel: PGM data does not have a binary PGM header", 0), 0u)
      << empty.err;
}

// Ctrl-C while the output is written: the write ends first (here into a
// pipe, where the tool waits for a reader), then the tool says so and ends
// as the signal asks.
TEST(DrovelTool, InterruptDuringTheWriteLetsItEnd) {
  test::TempDir dir;
  const std::string fifo = dir.file("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reading end open first, so that the tool's first bytes arrive
  // there: from then on it is in the write, which the 262 KB image cannot
  // end while nobody reads the 64 KB pipe.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execl(DROVEL_TOOL, DROVEL_TOOL, kSample.c_str(), fifo.c_str(), "-3", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  pollfd first = {reader, POLLIN, 0};
  ASSERT_EQ(poll(&first, 1, 60000), 1) << "the tool never wrote its output";  // a guard
  kill(pid, SIGINT);
  fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  Bytes written;
  unsigned char block[65536];
  for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;)
    written.insert(written.end(), block, block + n);
  close(reader);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 128 + SIGINT) << wstatus;
  EXPECT_EQ(written, [] {
    test::TempDir d;
    const std::string out = d.file("o.pgm");
    run_tool({kSample, out, "-3"});
    return test::read_file(out);
  }());
}

TEST(DrovelTool, FullFilesystemKeepsTheInput) {
  // A 40,015-byte input on a 64 KiB tmpfs: its replacement cannot fit beside it.
  test::TempDir dir;
  // A folder of its own keeps the mount away from the rest of the directory and leaves in.pgm as
  // the only name in it.
  const std::string small = dir.file("small");
  std::filesystem::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root); FailedWriteOverTheInputKeepsIt "
                    "fakes the failure";
  // Declared after `dir`, so it is destroyed first and the tmpfs is gone before TempDir removes
  // the tree. It is created only once the mount has succeeded, so the skipped test unmounts
  // nothing.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  // 200 x 200 pixels and a 15-byte header make 40015 bytes; two such files need 80030, more than
  // the 65536 available.
  const std::string in = dir.write(
      "small/in.pgm", "P5\n200 200\n255\n" + [] {
        const Bytes b = test::random_image(200 * 200, 11);
        return std::string(b.begin(), b.end());
      }());
  // No preparation in the child is needed, as the small filesystem itself causes the failure.
  expect_input_kept(
      in, {"-3"}, [] {}, "No space left on device");
}

}  // namespace
