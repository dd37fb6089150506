// A plain, literal implementation of the smoothing, kept beside the tests so
// that faster kernels in the library can be checked against it bit for bit.
// Only for images at least the border width along every axis.
#ifndef DROVEL_TESTS_SMOOTHING_ORACLE_H
#define DROVEL_TESTS_SMOOTHING_ORACLE_H

#include <cstdint>
#include <vector>

namespace oracle {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;  // 16-bit samples

// The 513 entries for d = -256..256; entry(d) = table[d + 256].
std::vector<std::uint8_t> brightness_table(int bt, int form);
// The 131071 entries for d = -65535..65535, for 16-bit samples.
std::vector<std::uint8_t> brightness_table_u16(int bt, int form);

// The per-axis slice smoothing of one image.
Bytes smooth_slice(const Bytes& image, int x_size, int y_size, bool three_by_three, float dt_x,
                   float dt_y, const std::vector<std::uint8_t>& table, bool exclude_centre);
Words smooth_slice(const Words& image, int x_size, int y_size, bool three_by_three, float dt_x,
                   float dt_y, const std::vector<std::uint8_t>& table, bool exclude_centre);

// The volume smoothing.
Bytes smooth_volume(const Bytes& volume, int x_size, int y_size, int z_size, bool three_by_three,
                    float dt_x, float dt_y, float dt_z, const std::vector<std::uint8_t>& table,
                    bool exclude_centre);
Words smooth_volume(const Words& volume, int x_size, int y_size, int z_size, bool three_by_three,
                    float dt_x, float dt_y, float dt_z, const std::vector<std::uint8_t>& table,
                    bool exclude_centre);

}  // namespace oracle

#endif
