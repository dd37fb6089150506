// Reading the PGM files that put_image writes ("P5\n<w> <h>\n255\n" and the
// pixels), without the library, for tests that check its output.
#ifndef DROVEL_TESTS_PGM_FILE_H
#define DROVEL_TESTS_PGM_FILE_H

#include <cstdio>
#include <string>

#include "test_support.h"

namespace test {

// Empty, with sizes 0, when the file is missing or its header differs.
inline Bytes read_written_pgm(const std::string& path, int* x_size, int* y_size) {
  const Bytes file = read_file(path);
  const std::string text(file.begin(), file.end());
  int w = 0, h = 0, consumed = 0;
  *x_size = *y_size = 0;
  if (std::sscanf(text.c_str(), "P5\n%d %d\n255%n", &w, &h, &consumed) != 2 || consumed == 0 ||
      text.size() != static_cast<std::size_t>(consumed) + 1 + static_cast<std::size_t>(w) * h) {
    return {};
  }
  *x_size = w;
  *y_size = h;
  return Bytes(file.begin() + consumed + 1, file.end());
}

}  // namespace test

#endif
