// Reading binary PGM files: header numbers with '#' comments, then one byte
// per pixel whatever the maximum grey value says.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drovel.h"

namespace {

// One line-read of a comment takes at most this many bytes, the terminating
// zero included; the rest of a longer line is read as header characters.
constexpr int kCommentLineLimit = 9000;

[[noreturn]] void refuse() { std::exit(EXIT_FAILURE); }

}  // namespace

int getint(FILE* fd) {
  char comment[kCommentLineLimit];
  int c;
  for (;;) {
    c = std::getc(fd);
    if (c == '#') {
      if (std::fgets(comment, kCommentLineLimit, fd) == nullptr) {
        // End of the stream: the next getc reports it.
      }
      continue;
    }
    if (c == EOF) {
      std::fprintf(stderr, "Image %s not binary PGM.\n", "is");
      refuse();
    }
    if (c >= '0' && c <= '9') break;
  }
  int value = 0;
  do {
    const int digit = c - '0';
    if (value > (INT_MAX - digit) / 10) {
      std::fprintf(stderr, "Image header number %d%d... is too large for an int.\n", value, digit);
      refuse();
    }
    value = value * 10 + digit;
    c = std::getc(fd);  // the character ending the number is consumed
  } while (c >= '0' && c <= '9');
  return value;
}

void get_image(const char* filename, unsigned char** image, int* x_size, int* y_size) {
  FILE* fd = std::fopen(filename, "rb");
  if (fd == nullptr) {
    std::fprintf(stderr, "Can't input image %s.\n", filename);
    refuse();
  }
  const int first = std::getc(fd);
  const int second = std::getc(fd);
  if (first != 'P' || second != '5') {
    std::fprintf(stderr, "Image %s does not have binary PGM header.\n", filename);
    refuse();
  }
  *x_size = getint(fd);
  *y_size = getint(fd);
  getint(fd);  // the maximum grey value: pixels are read as bytes regardless

  const int width = *x_size, height = *y_size;
  if (width <= 0 || height <= 0 || width > INT_MAX / height) {
    std::fprintf(stderr, "Image %s has unusable size %dx%d.\n", filename, width, height);
    refuse();
  }
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto* pixels = static_cast<unsigned char*>(std::calloc(size, 1));
  if (pixels == nullptr) {
    std::fprintf(stderr, "Not enough memory for image %s (%dx%d).\n", filename, width, height);
    refuse();
  }
  *image = pixels;

  const std::size_t read = std::fread(pixels, 1, size, fd);
  std::printf("READ VALUE %i \n", static_cast<int>(read));
  std::fflush(stdout);  // keeps it ahead of the wrong-size message
  if (read == 0) {
    std::fprintf(stderr, "Image %s is wrong size.\n", filename);
    std::free(pixels);
    *image = nullptr;
    refuse();
  }
  std::fclose(fd);
}
