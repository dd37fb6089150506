// The vector kernels of the 16-bit smoothing (kernel_u16.cc).
#ifndef DROVEL_SMOOTHING_KERNEL_U16_H
#define DROVEL_SMOOTHING_KERNEL_U16_H

#include <cstdint>

#include "common/chunked_table.h"
#include "smoothing/window.h"

namespace drovel {

// True when the chunked kernel reproduces the table's sums: 2 L(d) d, the
// largest |L(+o) d(+o) + L(-o) d(-o)| of a pair, fits a signed 16-bit lane.
// Every table of setup_brightness_lut_u16 that prepare_chunks_u16 accepts
// passes.
bool mirror_products_fit_u16(const ChunkedTable& table);

// S_w = sum g (L(+o) + L(-o)) and S_d = sum g (L(+o) d(+o) + L(-o) d(-o)),
// d = v - c, over the mirror pairs (each given by its +o term, o > 0), for
// `count` pixels from `centre`; reads whole vectors past the last pixel. The
// table must pass prepare_chunks_u16 and mirror_products_fit_u16.
void window_mirror_sums_u16(const std::uint16_t* centre, int count, const Term16* pairs,
                            int pair_count, const ChunkedTable& table, std::int64_t* weight_sums,
                            std::int64_t* delta_sums);

// Smooths `width` pixels from `centre` into `out` with the same pairs and
// table, finishing them in 32-bit lanes: for windows whose sums fit them
// (plan_rows_u16 sets finish_in_lanes).
void window_mirror_row_u16(const std::uint16_t* centre, int width, const Term16* pairs,
                           int pair_count, const ChunkedTable& table, const LaneFinish& finish,
                           std::uint16_t* out);

// The same sums for a symmetric table with entries of at most 100 that is 0
// from `reach` (at most 32767) on, each entry gathered from `lut`.
void window_gather_sums_u16(const std::uint16_t* centre, int count, const Term16* pairs,
                            int pair_count, const unsigned char* lut, int reach,
                            std::int64_t* weight_sums, std::int64_t* delta_sums);

}  // namespace drovel

#endif
