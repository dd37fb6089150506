// The response and localisation passes over a range of rows, so that rows
// can be shared out among threads. The response pass writes every entry of
// its rows; the caller fills the marks with 100 first, and runs the
// localisation only once the whole response is done.
#ifndef DROVEL_EDGES_EDGE_ROWS_H
#define DROVEL_EDGES_EDGE_ROWS_H

#include <cstdint>

#include "common/chunked_table.h"
#include "edges/pixel_bits.h"

namespace drovel {

// Lays the table out for the vector kernel of the response; false where
// that kernel cannot reproduce it. The caller prepares it once for all its
// bands (for 16-bit samples the check reads all 131,071 entries).
// Sample: unsigned char, or std::uint16_t with a table of
// setup_brightness_lut_u16.
template <class Sample>
bool prepare_response_table(const unsigned char* lut, ChunkedTable* table);

// With `chunks` (the table as prepare_response_table laid it out, or null
// for the plain loops), by the vector kernel. With `responding`, also sets
// the bits of those rows to the pixels whose response is positive.
template <class Sample>
void response_rows(bool small_mask, const Sample* image, int* response, const unsigned char* lut,
                   const ChunkedTable* chunks, int max_no, int x_size, int y_size, int first_row,
                   int end_row, const PixelBits* responding);

// With `responding` (the bits of the response pass), visits only those
// pixels instead of scanning the rows; with `marked`, whose rows must be
// clear, sets the bits of the pixels it marks. `chunks`, the table as
// prepare_chunks laid it out (null where it refused it), lets the moments
// of the 37-pixel mask on bytes take the vector kernel; the caller
// prepares it once for all its bands.
template <class Sample>
void mark_rows(bool small_mask, const Sample* image, const int* response, unsigned char* marks,
               const unsigned char* lut, const ChunkedTable* chunks, int max_no, int x_size,
               int y_size, int first_row, int end_row, const PixelBits* responding,
               const PixelBits* marked);

}  // namespace drovel

#endif
