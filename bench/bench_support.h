// Images and measurements shared by the benchmark programs.
#ifndef DROVEL_BENCH_SUPPORT_H
#define DROVEL_BENCH_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

// Flat regions with soft edges and noise, like a micrograph: both the mean
// and the median paths are taken.
Bytes synthetic_image(int x_size, int y_size, int z_size, std::uint32_t seed);

// Pixels of a binary PGM sample in samples/, or an empty vector.
Bytes read_sample_pgm(const std::string& name, int* x_size, int* y_size);
// The same for a binary 8-bit PGM file anywhere.
Bytes read_pgm(const std::string& path, int* x_size, int* y_size);

// Slice 12 of the real 16-bit EPI volume (samples/epi_128x96x24.u16, values
// 0..1162) tiled to the given sides, or an empty vector.
std::vector<std::uint16_t> tiled_epi_slice(int x_size, int y_size);

// The middle of the sorted times (the upper one of an even count).
double median(std::vector<double> times);

// Peak resident memory of the process so far, in MiB.
double peak_memory_mib();

}  // namespace bench

#endif
