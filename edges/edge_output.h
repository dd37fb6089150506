// The rescaling behind int_to_uchar, for any number of pixels.
#ifndef DROVEL_EDGES_EDGE_OUTPUT_H
#define DROVEL_EDGES_EDGE_OUTPUT_H

#include <cstddef>

#include "edges/pixel_bits.h"

namespace drovel {

// image[k] = (response[k] - min) * 255 / (max - min), truncated; all 0 when
// every response is the same.
// Sample: unsigned char (0..255) or std::uint16_t (0..65535).
template <class Sample>
void rescale_responses(const int* response, Sample* image, std::size_t size);

// Rows first_row .. end_row - 1 of edge_draw's result; they depend only on
// the marks, so bands of rows can be drawn apart.
// Edge pixels black, their rings the type's white. With `edges`, the bits
// of the edge pixels (none past a row's last pixel), the marks are not
// read and each row is drawn a word of 64 pixels at a time.
template <class Sample>
void draw_edge_rows(Sample* image, const unsigned char* marks, int x_size, int y_size,
                    int drawing_mode, int first_row, int end_row, const PixelBits* edges = nullptr);

}  // namespace drovel

#endif
