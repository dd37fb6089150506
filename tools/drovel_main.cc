// The drovel command-line tool: smooths a binary PGM image or detects its
// edges with the exported routines of libdrovel.
//
//   drovel <in.pgm> <out.pgm> [options]
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drovel.h"

namespace {

// Three quarters of the full similarity area of the 37-pixel mask
// (37 pixels x 100): the edge mode's geometric threshold.
constexpr int kEdgeGeometricThreshold = 2775;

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

unsigned char* brightness_lut(int bt, int form) {
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, bt, form);
  if (lut == nullptr) fail("not enough memory for the brightness similarity table");
  return lut;
}

void smooth(const Options& o, unsigned char* image, int x_size, int y_size) {
  unsigned char* lut = brightness_lut(o.brightness_threshold, 2);
  drovel_smoothing(o.three_by_three, image, o.distance_threshold, x_size, y_size, lut);
  free_brightness_lut(lut);
}

void detect_edges(const Options& o, unsigned char* image, int x_size, int y_size) {
  // get_image guarantees that x_size * y_size fits an int.
  const std::size_t pixels = static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size);
  int* response = static_cast<int*>(std::malloc(pixels * sizeof(int)));
  if (response == nullptr)
    fail("not enough memory for the edge response of a %dx%d image", x_size, y_size);
  unsigned char* lut = brightness_lut(o.brightness_threshold, 6);
  if (o.principle) {
    if (o.three_by_three) {
      drovel_principle_small(image, response, lut, kEdgeGeometricThreshold, x_size, y_size);
    } else {
      drovel_principle(image, response, lut, kEdgeGeometricThreshold, x_size, y_size);
    }
    int_to_uchar(response, image, x_size * y_size);
  } else {
    auto* marks = static_cast<unsigned char*>(std::malloc(pixels));
    if (marks == nullptr)
      fail("not enough memory for the edge map of a %dx%d image", x_size, y_size);
    std::memset(marks, 100, pixels);
    if (o.three_by_three) {
      drovel_edges_small(image, response, marks, lut, kEdgeGeometricThreshold, x_size, y_size);
    } else {
      drovel_edges(image, response, marks, lut, kEdgeGeometricThreshold, x_size, y_size);
    }
    if (!o.no_thinning) drovel_thin(response, marks, x_size, y_size);
    edge_draw(image, marks, x_size, y_size, o.black_only ? 1 : 0);
    std::free(marks);
  }
  free_brightness_lut(lut);
  std::free(response);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  unsigned char* image = nullptr;
  int x_size = 0, y_size = 0;
  get_image_limited(o.input, &image, &x_size, &y_size, o.max_pixels);
  if (o.mode == Mode::kSmoothing) {
    smooth(o, image, x_size, y_size);
  } else {
    detect_edges(o, image, x_size, y_size);
  }
  put_image(o.output, image, x_size, y_size);
  std::free(image);
  return EXIT_SUCCESS;
}
