// Similarity areas of a mask for a row of pixels, by the vector kernel.
#ifndef DROVEL_EDGES_RESPONSE_KERNEL_H
#define DROVEL_EDGES_RESPONSE_KERNEL_H

#include <cstddef>
#include <cstdint>

#include "common/chunked_table.h"

namespace drovel {

// Pixels of one call at most.
constexpr int kAreaSpan = 256;

// For the first pixels of `count` (at most kAreaSpan) starting at `centre`,
// the sum of the table entries of the mask members at `offsets` (at most 64
// members); returns how many pixels it summed, a multiple of the vector
// width, reading nothing beyond the last member of pixel count - 1. The
// rest are left to the caller. A sum of `limit` or more may come out as
// any sum of at least `limit` (of the first members only): the caller
// needs no more of it.
int similarity_sums(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
                    const ChunkedTable& table, int count, int limit, std::uint16_t* sums);
// The same over 16-bit samples, with a table that is 0 from a difference of
// 255 on (the caller checks).
int similarity_sums(const std::uint16_t* centre, const std::ptrdiff_t* offsets, int members,
                    const ChunkedTable& table, int count, int limit, std::uint16_t* sums);

// For bytes, the responses themselves: threshold - n where the similarity
// area n = 100 + the sum is at most `threshold` (0 or more), else 0; and
// in `flags` one bit per pixel (bit k % 8 of byte k / 8), set where the
// response is positive. Returns how many pixels it did, as above.
int similarity_responses(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
                         const ChunkedTable& table, int count, int threshold, int* response,
                         std::uint8_t* flags);

}  // namespace drovel

#endif
