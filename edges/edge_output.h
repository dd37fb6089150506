// The rescaling behind int_to_uchar, for any number of pixels.
#ifndef DROVEL_EDGES_EDGE_OUTPUT_H
#define DROVEL_EDGES_EDGE_OUTPUT_H

#include <cstddef>

namespace drovel {

// image[k] = (response[k] - min) * 255 / (max - min), truncated; all 0 when
// every response is the same.
void rescale_responses(const int* response, unsigned char* image, std::size_t size);

// Rows first_row .. end_row - 1 of edge_draw's result; they depend only on
// the marks, so bands of rows can be drawn apart.
void draw_edge_rows(unsigned char* image, const unsigned char* marks, int x_size, int y_size,
                    int drawing_mode, int first_row, int end_row);

}  // namespace drovel

#endif
