// The per-pixel loop of the classic smoothing, kept apart so that it can be
// replaced by a vectorised one without touching the checks around it.
#ifndef DROVEL_SMOOTHING_CLASSIC_KERNEL_H
#define DROVEL_SMOOTHING_CLASSIC_KERNEL_H

#include <cstdint>

#include "common/function_ref.h"

namespace drovel {

// Smooths a width x height image from its enlarged copy (border r on every
// side, rows of width + 2r bytes) into `out`, row after row. `mask` holds the
// (2r + 1)^2 spatial weights, row by row; centre_weight is the weight of the
// centre at full similarity (100 times the mask's centre byte), which is
// always left out of the mean. Where the neighbours weigh nothing the result
// is the median of the 8 neighbours. Sums are 32-bit: the caller keeps
// r <= 23 and the mask bytes those of a threshold of at most 15. The
// enlarged copy must be followed by kEnlargedSlack readable bytes. After
// each row it asks go_on(), when given; false stops it there (the rows
// written so far stay written) and is returned.
bool classic_smooth(const unsigned char* enlarged, int width, int height, int r,
                    const unsigned char* mask, std::int32_t centre_weight, const unsigned char* lut,
                    unsigned char* out, FunctionRef<bool()> go_on = nullptr);

// The same over 16-bit samples with a table of setup_brightness_lut_u16,
// in 64-bit sums.
bool classic_smooth(const std::uint16_t* enlarged, int width, int height, int r,
                    const unsigned char* mask, std::int32_t centre_weight, const unsigned char* lut,
                    std::uint16_t* out, FunctionRef<bool()> go_on = nullptr);

}  // namespace drovel

#endif
