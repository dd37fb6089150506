// A plain, literal implementation of the classic smoothing, kept beside the
// tests so that faster kernels in the library can be checked against it.
// Only for input the library accepts: a threshold in (0, 15] on the Gaussian
// path and an image at least 2r + 1 pixels wide and high.
#ifndef DROVEL_TESTS_CLASSIC_SMOOTHING_ORACLE_H
#define DROVEL_TESTS_CLASSIC_SMOOTHING_ORACLE_H

#include <cstdint>
#include <vector>

namespace oracle {

// table holds the 513 entries for d = -256..256, as brightness_table makes.
std::vector<std::uint8_t> classic_smooth(const std::vector<std::uint8_t>& image, int x_size,
                                         int y_size, bool three_by_three, float dt,
                                         const std::vector<std::uint8_t>& table);

}  // namespace oracle

#endif
