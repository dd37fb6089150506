// The response and localisation passes over a range of rows, so that rows
// can be shared out among threads. Rows outside the pass's margin are
// skipped; the caller fills the response map with 0 and the marks with 100
// first, and runs the localisation only once the whole response is done.
#ifndef DROVEL_EDGES_EDGE_ROWS_H
#define DROVEL_EDGES_EDGE_ROWS_H

#include <cstdint>

namespace drovel {

// Sample: unsigned char, or std::uint16_t with a table of
// setup_brightness_lut_u16.
template <class Sample>
void response_rows(bool small_mask, const Sample* image, int* response, const unsigned char* lut,
                   int max_no, int x_size, int y_size, int first_row, int end_row);

template <class Sample>
void mark_rows(bool small_mask, const Sample* image, const int* response, unsigned char* marks,
               const unsigned char* lut, int max_no, int x_size, int y_size, int first_row,
               int end_row);

}  // namespace drovel

#endif
