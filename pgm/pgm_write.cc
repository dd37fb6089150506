// Writing binary PGM files with maximum grey value 255.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "drovel.h"

namespace {

[[noreturn]] void refuse() { std::exit(EXIT_FAILURE); }

}  // namespace

void put_image(const char* filename, const unsigned char* data, int x_size, int y_size) {
  // Sizes that are not positive, or whose product overflows, describe no
  // buffer that could be read.
  if (x_size <= 0 || y_size <= 0 || x_size > INT_MAX / y_size) {
    std::fprintf(stderr, "Can't write image %s of unusable size %dx%d.\n", filename, x_size,
                 y_size);
    refuse();
  }
  FILE* fd = std::fopen(filename, "wb");
  if (fd == nullptr) {
    std::fprintf(stderr, "Can't output image%s.\n", filename);
    refuse();
  }
  std::fprintf(fd, "P5\n");
  std::fprintf(fd, "%d %d\n", x_size, y_size);
  std::fprintf(fd, "255\n");
  const std::size_t size = static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size);
  // The stream buffers what it is given: a full disk may show only when the
  // file is closed.
  const bool written = std::fwrite(data, size, 1, fd) == 1;
  if (std::fclose(fd) != 0 || !written) {
    std::fprintf(stderr, "Can't write image %s.\n", filename);
    refuse();
  }
}
