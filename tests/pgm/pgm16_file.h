// 16-bit PGM files for the tests, made and read without the library: the
// header "P5\n<w> <h>\n<maxval>\n", then one byte per sample up to maxval
// 255 and two, most significant first, above it.
#ifndef DROVEL_TESTS_PGM16_FILE_H
#define DROVEL_TESTS_PGM16_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace test {

using Samples = std::vector<std::uint16_t>;

inline std::string pgm16_file(const Samples& samples, int x_size, int y_size, int maxval) {
  std::string file = "P5\n" + std::to_string(x_size) + " " + std::to_string(y_size) + "\n" +
                     std::to_string(maxval) + "\n";
  for (const std::uint16_t v : samples) {
    if (maxval > 255) file.push_back(static_cast<char>(v >> 8));
    file.push_back(static_cast<char>(v & 0xff));
  }
  return file;
}

struct Pgm16 {
  int x_size = 0, y_size = 0, maxval = 0;
  Samples samples;  // empty when the file is missing or not of that form
};

inline Pgm16 read_pgm16(const std::string& path) {
  const Bytes file = read_file(path);
  const std::string text(file.begin(), file.end());
  Pgm16 p;
  int w = 0, h = 0, m = 0, consumed = 0;
  if (std::sscanf(text.c_str(), "P5\n%d %d\n%d%n", &w, &h, &m, &consumed) != 3 || consumed == 0)
    return p;
  const std::size_t width = m > 255 ? 2 : 1;
  const std::size_t start = static_cast<std::size_t>(consumed) + 1;
  if (text.size() != start + width * static_cast<std::size_t>(w) * h) return p;
  p.x_size = w;
  p.y_size = h;
  p.maxval = m;
  for (std::size_t i = start; i < text.size(); i += width)
    p.samples.push_back(
        static_cast<std::uint16_t>(width == 2 ? (file[i] << 8) | file[i + 1] : file[i]));
  return p;
}

inline Samples widened(const Bytes& bytes) { return Samples(bytes.begin(), bytes.end()); }

// Samples drawn evenly from lo..hi.
inline Samples random_samples(std::size_t size, std::uint32_t seed, int lo, int hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  Samples s(size);
  for (auto& v : s) v = static_cast<std::uint16_t>(dist(rng));
  return s;
}

}  // namespace test

#endif
