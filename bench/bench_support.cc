/*
 * Feeds the benchmark programs with input images and condenses their measurements. Images are
 * either generated from a seed, so that runs repeat, or read whole from disk and cut down to their
 * pixels. A missing file gives an empty vector, which callers test before going on.
 */
#include "bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/resource.h>

namespace bench {

Bytes synthetic_image(int x_size, int y_size, int z_size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 8.0);
  Bytes b(static_cast<std::size_t>(x_size) * y_size * z_size);
  std::size_t i = 0;
  for (int z = 0; z < z_size; ++z)
    for (int y = 0; y < y_size; ++y)
      for (int x = 0; x < x_size; ++x) {
        // Picks one of five grey levels for each 37 x 29 x 23 block: at x = 37, y = z = 0 the cell
        // is 7 % 5 = 2, a base of 40 + 90 = 130.
        const int cell = ((x / 37) * 7 + (y / 29) * 13 + (z / 23) * 5) % 5;
        const double level = 40.0 + 45.0 * cell + 10.0 * std::sin(0.05 * x + 0.03 * y);
        const double v = level + noise(rng);
        b[i++] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return b;
}

Bytes read_sample_pgm(const std::string& name, int* x_size, int* y_size) {
  return read_pgm(std::string(DROVEL_SAMPLES_DIR) + "/" + name, x_size, y_size);
}

Bytes read_pgm(const std::string& path, int* x_size, int* y_size) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int w = 0, h = 0, maxval = 0, consumed = 0;
  if (file.empty() || std::sscanf(reinterpret_cast<const char*>(file.data()), "P5 %d %d %d%n", &w,
                                  &h, &maxval, &consumed) != 3) {
    return {};
  }
  *x_size = w;
  *y_size = h;
  // %n leaves out the single whitespace byte that ends the header: after "P5 512 512 255" consumed
  // is 14, so the pixels start at 15.
  const auto start = file.begin() + consumed + 1;
  return Bytes(start, start + static_cast<long>(w) * h);
}

std::vector<std::uint16_t> tiled_epi_slice(int x_size, int y_size) {
  std::ifstream in(std::string(DROVEL_SAMPLES_DIR) + "/epi_128x96x24.u16", std::ios::binary);
  const Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (raw.size() != 128u * 96 * 24 * 2) return {};
  std::vector<std::uint16_t> out(static_cast<std::size_t>(x_size) * y_size);
  // Counted in samples, so the byte index below doubles it; the low byte of each sample comes
  // first.
  const std::size_t slice = 128u * 96 * 12;
  for (int y = 0; y < y_size; ++y)
    for (int x = 0; x < x_size; ++x) {
      const std::size_t i = slice + (y % 96) * 128 + (x % 128);
      out[static_cast<std::size_t>(y) * x_size + x] =
          static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    }
  return out;
}

double peak_memory_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace bench
