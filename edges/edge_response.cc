// Response maps: the shortfall of each pixel's similarity area below the
// geometric threshold. Pixels within the mask's radius of a border are not
// visited and keep 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/force_scalar.h"
#include "drovel.h"
#include "edges/edge_rows.h"
#include "edges/response_kernel.h"
#include "edges/similarity_area.h"

namespace {

// Members of the 37-pixel mask other than the centre, as (dy, dx).
constexpr int kDisc[36][2] = {
    {-3, -1}, {-3, 0},  {-3, 1}, {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-2, 2}, {-1, -3},
    {-1, -2}, {-1, -1}, {-1, 0}, {-1, 1},  {-1, 2},  {-1, 3}, {0, -3}, {0, -2}, {0, -1},
    {0, 1},   {0, 2},   {0, 3},  {1, -3},  {1, -2},  {1, -1}, {1, 0},  {1, 1},  {1, 2},
    {1, 3},   {2, -2},  {2, -1}, {2, 0},   {2, 1},   {2, 2},  {3, -1}, {3, 0},  {3, 1}};
constexpr int kSmall[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

// Runs one mask over rows first_row .. last_row - 1, `margin` pixels in from
// either side: the vector kernel where the table allows it, the plain row
// loop for the rest of each row.
// Whether the vector kernel reproduces the table: for bytes, the lookup's
// conditions; for 16-bit samples, also every entry from 255 on 0.
bool vector_table(const unsigned char* lut, const unsigned char* /*samples*/,
                  drovel::ChunkedTable* table) {
  return drovel::prepare_chunks(lut, table);
}

bool vector_table(const unsigned char* lut, const std::uint16_t* /*samples*/,
                  drovel::ChunkedTable* table) {
  return drovel::prepare_chunks_u16(lut, table);
}

template <class Sample, int kMembers, class PlainRow>
void mask_rows(const Sample* image, int* response, const unsigned char* lut, int threshold,
               int x_size, int margin, int first_row, int last_row, const int (&mask)[kMembers][2],
               PlainRow plain_row) {
  const std::ptrdiff_t width = x_size;
  const int count = x_size - 2 * margin;
  drovel::ChunkedTable table;
  const bool vector = !drovel::scalar_forced() && vector_table(lut, image, &table);
  std::ptrdiff_t offsets[kMembers];
  for (int m = 0; m < kMembers; ++m) offsets[m] = mask[m][0] * width + mask[m][1];
  std::uint16_t sums[drovel::kAreaSpan];
  for (int y = first_row; y < last_row; ++y) {
    const Sample* centre = image + y * width + margin;
    int* out = response + y * width + margin;
    int done = 0;
    while (vector && done < count) {
      const int span = std::min(drovel::kAreaSpan, count - done);
      const int summed =
          drovel::similarity_sums(centre + done, offsets, kMembers, table, span, sums);
      for (int i = 0; i < summed; ++i) {
        const int n = 100 + sums[i];  // the centre itself, never looked up
        out[done + i] = n <= threshold ? threshold - n : 0;
      }
      done += summed;
      if (summed < span) break;
    }
    // The rest of the row: one more vector run, over the last pixels of the
    // row, when its length comes out whole (64 is a multiple of every
    // vector width); the pixels it does again come out the same.
    if (vector && done > 0 && done < count) {
      const int last = std::min(64, count);
      if (drovel::similarity_sums(centre + count - last, offsets, kMembers, table, last, sums) ==
          last) {
        for (int i = count - last < done ? done - (count - last) : 0; i < last; ++i) {
          const int n = 100 + sums[i];
          out[count - last + i] = n <= threshold ? threshold - n : 0;
        }
        done = count;
      }
    }
    if (done < count) plain_row(centre + done, width, count - done, out + done);
  }
}

}  // namespace

namespace drovel {

namespace {

// Bits of the pixels of one row whose response is positive.
void responding_bits(const int* row, int x_size, std::uint64_t* bits) {
  for (int first = 0; first < x_size; first += 64) {
    const int count = std::min(64, x_size - first);
    std::uint64_t word = 0;
    for (int k = 0; k < count; ++k) word |= static_cast<std::uint64_t>(row[first + k] > 0) << k;
    bits[first >> 6] = word;
  }
}

}  // namespace

template <class Sample>
void response_rows(bool small_mask, const Sample* image, int* response, const unsigned char* lut,
                   int max_no, int x_size, int y_size, int first_row, int end_row,
                   const PixelBits* responding) {
  const int margin = small_mask ? 1 : 3;
  const std::ptrdiff_t width = x_size;
  // Only the frame the mask cannot reach is cleared; the rest is written.
  const bool any = x_size > 2 * margin;
  const int begin = std::max(first_row, margin), end = std::min(end_row, y_size - margin);
  for (int y = first_row; y < end_row; ++y) {
    int* row = response + y * width;
    if (!any || y < begin || y >= end) {
      std::fill(row, row + width, 0);
    } else {
      std::fill(row, row + margin, 0);
      std::fill(row + width - margin, row + width, 0);
    }
  }
  if (any && begin < end) {
    if (small_mask) {
      mask_rows(image, response, lut, kSmallMaskThreshold, x_size, 1, begin, end, kSmall,
                [&](const Sample* c, std::ptrdiff_t w, int n, int* out) {
                  small_response_row(c, w, n, lut, out);
                });
    } else {
      mask_rows(image, response, lut, max_no, x_size, 3, begin, end, kDisc,
                [&](const Sample* c, std::ptrdiff_t w, int n, int* out) {
                  disc_response_row(c, w, n, lut, max_no, out);
                });
    }
  }
  if (responding == nullptr) return;
  for (int y = first_row; y < end_row; ++y) {
    if (any && y >= begin && y < end) {
      responding_bits(response + y * width, x_size, responding->row(y));
    } else {
      std::fill(responding->row(y), responding->row(y) + responding->words, 0);
    }
  }
}

template void response_rows(bool, const unsigned char*, int*, const unsigned char*, int, int, int,
                            int, int, const PixelBits*);
template void response_rows(bool, const std::uint16_t*, int*, const unsigned char*, int, int, int,
                            int, int, const PixelBits*);

}  // namespace drovel

void drovel_principle(const unsigned char* image, int* response, const unsigned char* lut,
                      int max_no, int x_size, int y_size) {
  if (x_size <= 0 || y_size <= 0) return;
  drovel::response_rows(false, image, response, lut, max_no, x_size, y_size, 0, y_size, nullptr);
}

void drovel_principle_small(const unsigned char* image, int* response, const unsigned char* lut,
                            int max_no, int x_size, int y_size) {
  if (x_size <= 0 || y_size <= 0) return;
  drovel::response_rows(true, image, response, lut, max_no, x_size, y_size, 0, y_size, nullptr);
}
