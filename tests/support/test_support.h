// Small helpers shared by the tests: tables, random images, sample files.
#ifndef DROVEL_TESTS_TEST_SUPPORT_H
#define DROVEL_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "drovel.h"

namespace test {

using Bytes = std::vector<std::uint8_t>;

// A brightness similarity table owned for the length of a test.
class Lut {
 public:
  Lut(int bt, int form) { setup_brightness_lut(&handle_, bt, form); }
  ~Lut() { free_brightness_lut(handle_); }
  Lut(const Lut&) = delete;
  Lut& operator=(const Lut&) = delete;
  const unsigned char* get() const { return handle_; }
  int operator[](int d) const { return handle_[d]; }

 private:
  unsigned char* handle_ = nullptr;
};

inline Bytes random_image(std::size_t size, std::uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  Bytes b(size);
  for (auto& v : b) v = static_cast<std::uint8_t>(dist(rng));
  return b;
}

// Piecewise-flat regions plus noise: closer to real images than pure noise,
// so both the mean and the median paths are taken.
inline Bytes blocky_image(int x_size, int y_size, int z_size, std::uint32_t seed, int noise) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 255), jitter(-noise, noise);
  const int cell = 4;
  Bytes levels(256);
  for (auto& v : levels) v = static_cast<std::uint8_t>(level(rng));
  Bytes b(static_cast<std::size_t>(x_size) * y_size * z_size);
  std::size_t i = 0;
  for (int z = 0; z < z_size; ++z)
    for (int y = 0; y < y_size; ++y)
      for (int x = 0; x < x_size; ++x) {
        const int v =
            levels[((x / cell) * 7 + (y / cell) * 13 + (z / cell) * 29) & 255] + jitter(rng);
        b[i++] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return b;
}

inline std::string sample_path(const std::string& name) {
  return std::string(DROVEL_SAMPLES_DIR) + "/" + name;
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixels of a binary PGM sample whose header is "P5\n<w> <h>\n255\n".
inline Bytes read_sample_pgm(const std::string& name, int* x_size, int* y_size) {
  Bytes file = read_file(sample_path(name));
  int w = 0, h = 0, maxval = 0, consumed = 0;
  std::sscanf(reinterpret_cast<const char*>(file.data()), "P5 %d %d %d%n", &w, &h, &maxval,
              &consumed);
  *x_size = w;
  *y_size = h;
  return Bytes(file.begin() + consumed + 1, file.begin() + consumed + 1 + static_cast<long>(w) * h);
}

}  // namespace test

#endif
