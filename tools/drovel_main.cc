// The drovel command-line tool: smooths a binary PGM image or detects its
// edges with the exported routines of libdrovel. A file with a maximum grey
// value of at most 255 takes the 8-bit routines; a 16-bit file (256..65535)
// takes the 16-bit ones and keeps its maximum in the output.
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

// The classic smoothing of a 16-bit image: a weighted mean of its own
// samples, so never above its maximum, which the output keeps.
void smooth_u16(const Options& o, unsigned short* image, int x_size, int y_size, int maxval) {
  unsigned char* lut = nullptr;
  setup_brightness_lut_u16(&lut, o.brightness_threshold, 2);
  if (lut == nullptr) fail("not enough memory for the brightness similarity table");
  drovel_smoothing_classic_u16(o.three_by_three, image, o.distance_threshold, x_size, y_size, lut);
  free_brightness_lut_u16(lut);
  // A sample the input held above its maximum is brought down to it, as
  // for edges, so that the output is a file readers take.
  const std::size_t pixels = static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size);
  const auto top = static_cast<unsigned short>(maxval);
  for (std::size_t i = 0; i < pixels; ++i)
    if (image[i] > top) image[i] = top;
  put_image_u16(o.output, image, x_size, y_size, maxval);
}

// Edges of a 16-bit image, written with its own maximum grey value; the
// edge strength fills 0..65535 and is written with maximum 65535.
void detect_edges_u16(const Options& o, unsigned short* image, int x_size, int y_size, int maxval) {
  const std::size_t pixels = static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size);
  drovel_edges_threaded_u16(o.three_by_three, image, o.principle, !o.no_thinning,
                            kEdgeGeometricThreshold, o.brightness_threshold, x_size, y_size,
                            o.black_only ? 1 : 0, 1);
  if (o.principle) {
    put_image_u16(o.output, image, x_size, y_size, 65535);
    return;
  }
  // The routine draws white as 65535: here it is the file's maximum. A
  // sample the input held above its maximum is brought down to it too, so
  // that the output is a file readers take.
  const auto top = static_cast<unsigned short>(maxval);
  for (std::size_t i = 0; i < pixels; ++i)
    if (image[i] > top) image[i] = top;
  put_image_u16(o.output, image, x_size, y_size, maxval);
}

// The raster of an 8-bit file, read as 16-bit samples, back in bytes in the
// same block, so that the 8-bit routines see exactly what get_image gives.
unsigned char* narrowed(unsigned short* image, std::size_t pixels) {
  auto* bytes = reinterpret_cast<unsigned char*>(image);
  // Forward: byte i is written after samples 0 .. i, which lie at or
  // before it, have been read.
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned short value;
    std::memcpy(&value, bytes + 2 * i, 2);
    bytes[i] = static_cast<unsigned char>(value);
  }
  // The second half is given back; a shrink that fails keeps the block.
  auto* fitted = static_cast<unsigned char*>(std::realloc(bytes, pixels));
  return fitted != nullptr ? fitted : bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  unsigned short* samples = nullptr;
  int x_size = 0, y_size = 0, maxval = 0;
  get_image_u16_limited(o.input, &samples, &x_size, &y_size, &maxval, o.max_pixels);
  if (maxval > 255) {
    if (o.mode == Mode::kSmoothing) {
      smooth_u16(o, samples, x_size, y_size, maxval);
    } else {
      detect_edges_u16(o, samples, x_size, y_size, maxval);
    }
    std::free(samples);
    return EXIT_SUCCESS;
  }
  // get_image_u16_limited guarantees that x_size * y_size fits an int.
  unsigned char* image =
      narrowed(samples, static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size));
  if (o.mode == Mode::kSmoothing) {
    smooth(o, image, x_size, y_size);
  } else {
    detect_edges(o, image, x_size, y_size);
  }
  put_image(o.output, image, x_size, y_size);
  std::free(image);
  return EXIT_SUCCESS;
}
