// The drovel command-line tool: smooths a binary PGM image or detects its
// edges through libdrovel's C interface, which checks every value and
// names what it refuses. A file with a maximum grey value of at most 255
// takes the 8-bit routines; a 16-bit file (256..65535) takes the 16-bit
// ones and keeps its maximum in the output.
//
//   drovel <in.pgm> <out.pgm> [options]
//
// "-" stands for standard input or output, as in netpbm's tools.
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drovel.h"

namespace {

enum class Mode { kSmoothing, kEdges };

struct Options {
  const char* input = nullptr;
  const char* output = nullptr;
  Mode mode = Mode::kSmoothing;
  bool mode_given = false;
  int brightness_threshold = 20;
  float distance_threshold = 4.0f;
  bool three_by_three = false;
  bool no_thinning = false;
  bool black_only = false;
  bool principle = false;
  int max_pixels = DROVEL_DEFAULT_MAX_PIXELS;
};

// One line on standard error, then the end with a failure status.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "drovel: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
  std::exit(EXIT_FAILURE);
}

int parse_int(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') fail("the value '%s' of %s is not a whole number", text, option);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
    fail("the value '%s' of %s is out of range", text, option);
  return static_cast<int>(value);
}

float parse_float(const char* option, const char* text) {
  char* end = nullptr;
  const float value = std::strtof(text, &end);
  if (end == text || *end != '\0' || std::isnan(value))
    fail("the value '%s' of %s is not a number", text, option);
  return value;
}

const char* value_of(int argc, char** argv, int* i) {
  if (*i + 1 >= argc) fail("option %s needs a value", argv[*i]);
  return argv[++*i];
}

void select_mode(Options* o, Mode mode) {
  o->mode = mode;
  o->mode_given = true;
}

Options parse(int argc, char** argv) {
  if (argc < 2) usage();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0) usage();
  Options o;
  if (argc < 3) fail("an output file is needed after %s (drovel -h shows how)", argv[1]);
  o.input = argv[1];
  o.output = argv[2];
  for (int i = 3; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') fail("unexpected argument %s: options follow the two file names", arg);
    if (arg[1] == '\0' || arg[2] != '\0') fail("unknown option %s (drovel -h lists them)", arg);
    switch (arg[1]) {
      case 's':
        select_mode(&o, Mode::kSmoothing);
        break;
      case 'e':
        select_mode(&o, Mode::kEdges);
        break;
      case 'c':
      case 'q':
        fail("option %s: corner detection is not available", arg);
      case 't':
        o.brightness_threshold = parse_int(arg, value_of(argc, argv, &i));
        break;
      case 'd':
        o.distance_threshold = parse_float(arg, value_of(argc, argv, &i));
        break;
      case '3':
        o.three_by_three = true;
        break;
      case 'n':
        o.no_thinning = true;
        break;
      case 'b':
        o.black_only = true;
        break;
      case 'p':
        o.principle = true;
        break;
      case 'l':
        o.max_pixels = parse_int(arg, value_of(argc, argv, &i));
        if (o.max_pixels < 1)
          fail("the value '%s' of %s is not a pixel count of 1 or more", argv[i], arg);
        break;
      default:
        fail("unknown option %s (drovel -h lists them)", arg);
    }
  }
  // -p belongs to the edge mode, which it selects unless a mode is named.
  if (o.principle && !o.mode_given) o.mode = Mode::kEdges;
  return o;
}

// Ends the tool with the library's message when a call failed; the
// message is copied first, as freeing `image` is a call of its own.
void check(drovel_status status, void* image) {
  if (status == DROVEL_OK) return;
  char message[512];
  std::snprintf(message, sizeof message, "%s", drovel_last_error());
  drovel_free(image);
  fail("%s", message);
}

// The C interface's calls for one sample type.
template <class Sample>
struct Calls;
template <>
struct Calls<unsigned char> {
  static constexpr auto classic = drovel_smooth_classic_u8;
  static constexpr auto strength = drovel_edge_strength_u8;
  static constexpr auto edges = drovel_edges_u8;
};
template <>
struct Calls<unsigned short> {
  static constexpr auto classic = drovel_smooth_classic_u16;
  static constexpr auto strength = drovel_edge_strength_u16;
  static constexpr auto edges = drovel_edges_u16;
};

template <class Sample>
drovel_status smooth_or_detect(const Options& o, Sample* image, int x_size, int y_size) {
  const int flat = o.three_by_three ? 1 : 0;
  if (o.mode == Mode::kSmoothing) {
    return Calls<Sample>::classic(image, x_size, y_size, flat, o.distance_threshold,
                                  o.brightness_threshold, nullptr, nullptr);
  }
  if (o.principle) {
    return Calls<Sample>::strength(image, x_size, y_size, flat, o.brightness_threshold,
                                   DROVEL_MAX_NO_DEFAULT, 0, nullptr, nullptr);
  }
  return Calls<Sample>::edges(image, x_size, y_size, flat, o.brightness_threshold,
                              DROVEL_MAX_NO_DEFAULT, o.no_thinning ? 0 : 1, o.black_only ? 1 : 0, 0,
                              nullptr, nullptr);
}

// A 16-bit file keeps its maximum, but for the edge strength, which fills
// 0..65535. Smoothing gives weighted means of the samples and edges draw
// white as 65535: a sample above the maximum (also one the input held) is
// brought down to it, so that the output is a file readers take.
struct Output {
  const unsigned char* bytes;  // or
  const unsigned short* wide;
  int x_size, y_size, maxval;
};

Output output_u16(const Options& o, unsigned short* image, int x_size, int y_size, int maxval) {
  if (o.mode == Mode::kEdges && o.principle) return {nullptr, image, x_size, y_size, 65535};
  const std::size_t pixels = static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size);
  const auto top = static_cast<unsigned short>(maxval);
  for (std::size_t i = 0; i < pixels; ++i)
    if (image[i] > top) image[i] = top;
  return {nullptr, image, x_size, y_size, maxval};
}

// The input file, or standard input for "-".
drovel_status read_input(const Options& o, unsigned short** samples, int* x_size, int* y_size,
                         int* maxval) {
  if (std::strcmp(o.input, "-") != 0)
    return drovel_read_pgm_u16(o.input, o.max_pixels, samples, x_size, y_size, maxval);
  std::vector<unsigned char> data;
  unsigned char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, stdin)) > 0;)
    data.insert(data.end(), block, block + n);
  if (std::ferror(stdin)) fail("standard input cannot be read: %s", std::strerror(errno));
  return drovel_decode_pgm_u16(data.data(), data.size(), o.max_pixels, samples, x_size, y_size,
                               maxval);
}

drovel_status encode(const Output& out, unsigned char** data, std::size_t* size) {
  return out.wide != nullptr
             ? drovel_encode_pgm_u16(out.wide, out.x_size, out.y_size, out.maxval, data, size)
             : drovel_encode_pgm_u8(out.bytes, out.x_size, out.y_size, data, size);
}

drovel_status write_file(const char* path, const Output& out) {
  return out.wide != nullptr
             ? drovel_write_pgm_u16(path, out.wide, out.x_size, out.y_size, out.maxval)
             : drovel_write_pgm_u8(path, out.bytes, out.x_size, out.y_size);
}

// Writes the output file, or standard output for "-". Ctrl-C or a TERM
// during a file's write waits for it to end, so that no temporary file is
// left behind; then the tool ends as the signal asked, with a word.
drovel_status write_output(const char* path, const Output& out) {
  if (std::strcmp(path, "-") == 0) {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    const drovel_status s = encode(out, &data, &size);
    if (s != DROVEL_OK) return s;
    const bool written = std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
    const int error = errno;
    drovel_free(data);
    if (!written) fail("standard output cannot be written: %s", std::strerror(error));
    return DROVEL_OK;
  }
  sigset_t signals, before;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  sigprocmask(SIG_BLOCK, &signals, &before);
  const drovel_status s = write_file(path, out);
  sigset_t pending;
  sigpending(&pending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&pending, signal) && !sigismember(&before, signal)) {
      std::fprintf(stderr, "drovel: %s while %s was written; %s\n", strsignal(signal), path,
                   s == DROVEL_OK ? "it is whole" : "the earlier file is kept");
      std::exit(128 + signal);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return s;
}

// The raster of an 8-bit file, read as 16-bit samples, back in bytes at the
// start of the same block, so that the 8-bit routines see the file's bytes.
unsigned char* narrowed(unsigned short* image, std::size_t pixels) {
  auto* bytes = reinterpret_cast<unsigned char*>(image);
  // Forward: byte i is written after samples 0 .. i, which lie at or
  // before it, have been read.
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned short value;
    std::memcpy(&value, bytes + 2 * i, 2);
    bytes[i] = static_cast<unsigned char>(value);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  unsigned short* samples = nullptr;
  int x_size = 0, y_size = 0, maxval = 0;
  // A write past a file size limit then fails (and cleans up) instead of
  // killing the tool with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  check(read_input(o, &samples, &x_size, &y_size, &maxval), nullptr);
  if (maxval > 255) {
    check(smooth_or_detect(o, samples, x_size, y_size), samples);
    const Output out = output_u16(o, samples, x_size, y_size, maxval);
    check(write_output(o.output, out), samples);
  } else {
    // The reader guarantees that x_size * y_size fits an int.
    unsigned char* image =
        narrowed(samples, static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size));
    check(smooth_or_detect(o, image, x_size, y_size), samples);
    check(write_output(o.output, {image, nullptr, x_size, y_size, 255}), samples);
  }
  drovel_free(samples);
  return EXIT_SUCCESS;
}
