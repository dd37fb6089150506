// Moments of the 37-pixel mask's weights by the vector kernel, one pixel
// after another: the 8-bit path of localisation.
#ifndef DROVEL_EDGES_MOMENTS_KERNEL_H
#define DROVEL_EDGES_MOMENTS_KERNEL_H

#include <cstddef>
#include <cstdint>

#include "common/chunked_table.h"

namespace drovel {

// Where each pixel's sums lie in its row of kMomentLanes; the lanes after
// the xy moment are not part of the result. Every sum of the 37-pixel mask
// fits 16 bits: the largest, the xx and yy moments, are at most 108 times
// an entry of at most 100.
enum MomentLane { kMomentX, kMomentY, kMomentXX, kMomentYY, kMomentXY, kMomentLanes = 8 };

// For the pixels row[columns[k]], k < count, of an image `width` bytes
// wide, the x, y, xx, yy and xy moments of the members' weights (as
// disc_moments forms them) into sums[k], the table being one that
// prepare_chunks accepted. Returns how many pixels it did: all, or none
// where no vector kernel is compiled. Reads, for each pixel (x, y), the
// rows y - 3 .. y + 3 from column x - 3 to x + 4.
int disc_moment_sums(const unsigned char* row, std::ptrdiff_t width, const int* columns, int count,
                     const ChunkedTable& table, std::int16_t (*sums)[kMomentLanes]);

}  // namespace drovel

#endif
