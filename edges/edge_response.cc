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
// Bits of the pixels of one row whose response is positive.
void responding_bits(const int* row, int x_size, std::uint64_t* bits) {
  for (int first = 0; first < x_size; first += 64) {
    const int count = std::min(64, x_size - first);
    std::uint64_t word = 0;
    for (int k = 0; k < count; ++k) word |= static_cast<std::uint64_t>(row[first + k] > 0) << k;
    bits[first >> 6] = word;
  }
}

// ORs the first `count` bits of `flags` into a row of bits from column x.
void merge_flags(const std::uint64_t* flags, int count, int x, std::uint64_t* row) {
  for (int j = 0; j * 64 < count; ++j) {
    std::uint64_t f = flags[j];
    if (count - j * 64 < 64) f &= (1ull << (count - j * 64)) - 1;
    const int at = x + 64 * j, shift = at & 63;
    row[at >> 6] |= f << shift;
    // Only bits of pixels inside the row reach the next word.
    if (shift != 0 && (f >> (64 - shift)) != 0) row[(at >> 6) + 1] |= f >> (64 - shift);
  }
}

// Responses of at most kAreaSpan pixels from `centre` by the vector kernel
// of the sums; returns how many it did.
template <class Sample>
int sums_span(const Sample* centre, const std::ptrdiff_t* offsets, int members,
              const drovel::ChunkedTable& table, int span, int threshold, int* out) {
  // Sums of threshold - 100 or more respond nowhere, however much more.
  std::uint16_t sums[drovel::kAreaSpan];
  const int summed = drovel::similarity_sums(centre, offsets, members, table, span,
                                             std::max(threshold, 100) - 100, sums);
  for (int i = 0; i < summed; ++i) {
    const int n = 100 + sums[i];  // the centre itself, never looked up
    out[i] = n <= threshold ? threshold - n : 0;
  }
  return summed;
}

// One call of the vector kernel over at most kAreaSpan pixels from
// `centre`, their responses into `out`; returns how many it did. With
// `bits`, the bits of the row whose column `x` is the first pixel's, it
// sets theirs too where the kernel gives them, else clears *bits_done.
int vector_span(const std::uint16_t* centre, const std::ptrdiff_t* offsets, int members,
                const drovel::ChunkedTable& table, int span, int threshold, int* out,
                std::uint64_t* /*bits*/, int /*x*/, bool* bits_done) {
  *bits_done = false;
  return sums_span(centre, offsets, members, table, span, threshold, out);
}

int vector_span(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
                const drovel::ChunkedTable& table, int span, int threshold, int* out,
                std::uint64_t* bits, int x, bool* bits_done) {
  // The kernel's flags are bytes of eight pixels, read here as words.
  if (threshold < 0 || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
    *bits_done = false;
    return sums_span(centre, offsets, members, table, span, threshold, out);
  }
  std::uint64_t flags[drovel::kAreaSpan / 64] = {};
  const int done = drovel::similarity_responses(centre, offsets, members, table, span, threshold,
                                                out, reinterpret_cast<std::uint8_t*>(flags));
  if (bits != nullptr) merge_flags(flags, done, x, bits);
  return done;
}

template <class Sample, int kMembers, class PlainRow>
void mask_rows(const Sample* image, int* response, const drovel::ChunkedTable* chunks,
               int threshold, int x_size, int margin, int first_row, int last_row,
               const int (&mask)[kMembers][2], PlainRow plain_row,
               const drovel::PixelBits* responding) {
  const std::ptrdiff_t width = x_size;
  const int count = x_size - 2 * margin;
  const bool vector = chunks != nullptr && !drovel::scalar_forced();
  std::ptrdiff_t offsets[kMembers];
  for (int m = 0; m < kMembers; ++m) offsets[m] = mask[m][0] * width + mask[m][1];
  for (int y = first_row; y < last_row; ++y) {
    const Sample* centre = image + y * width + margin;
    int* out = response + y * width + margin;
    std::uint64_t* bits = responding != nullptr ? responding->row(y) : nullptr;
    if (bits != nullptr) std::fill(bits, bits + responding->words, 0);
    bool bits_done = bits != nullptr;
    int done = 0;
    while (vector && done < count) {
      const int span = std::min(drovel::kAreaSpan, count - done);
      const int summed = vector_span(centre + done, offsets, kMembers, *chunks, span, threshold,
                                     out + done, bits, margin + done, &bits_done);
      done += summed;
      if (summed < span) break;
    }
    // The rest of the row: one more vector run, over the last pixels of the
    // row, the fewest that cover the rest and that the kernel does whole
    // (a multiple of its width; 64 is one of every width); the pixels it
    // does again come out the same. (Rows of fewer than 64 pixels were
    // left to the plain loop past the first vector: most of a 64 x 64
    // image's time.)
    for (int last = 16; vector && done > 0 && done < count && last <= std::min(64, count);
         last *= 2) {
      if (last < count - done) continue;
      if (vector_span(centre + count - last, offsets, kMembers, *chunks, last, threshold,
                      out + count - last, bits, margin + count - last, &bits_done) == last)
        done = count;
    }
    if (done < count) {
      plain_row(centre + done, width, count - done, out + done);
      bits_done = false;
    }
    if (bits != nullptr && !bits_done) responding_bits(response + y * width, x_size, bits);
  }
}

}  // namespace

namespace drovel {

// For bytes, the lookup's conditions; for 16-bit samples, also every entry
// from 255 on 0.
template <>
bool prepare_response_table<unsigned char>(const unsigned char* lut, ChunkedTable* table) {
  return prepare_chunks(lut, table);
}

template <>
bool prepare_response_table<std::uint16_t>(const unsigned char* lut, ChunkedTable* table) {
  return prepare_chunks_u16(lut, table);
}

template <class Sample>
void response_rows(bool small_mask, const Sample* image, int* response, const unsigned char* lut,
                   const ChunkedTable* chunks, int max_no, int x_size, int y_size, int first_row,
                   int end_row, const PixelBits* responding) {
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
      mask_rows(
          image, response, chunks, kSmallMaskThreshold, x_size, 1, begin, end, kSmall,
          [&](const Sample* c, std::ptrdiff_t w, int n, int* out) {
            small_response_row(c, w, n, lut, out);
          },
          responding);
    } else {
      mask_rows(
          image, response, chunks, max_no, x_size, 3, begin, end, kDisc,
          [&](const Sample* c, std::ptrdiff_t w, int n, int* out) {
            disc_response_row(c, w, n, lut, max_no, out);
          },
          responding);
    }
  }
  // The rows the mask does not reach respond nowhere.
  if (responding == nullptr) return;
  for (int y = first_row; y < end_row; ++y)
    if (!any || y < begin || y >= end)
      std::fill(responding->row(y), responding->row(y) + responding->words, 0);
}

template void response_rows(bool, const unsigned char*, int*, const unsigned char*,
                            const ChunkedTable*, int, int, int, int, int, const PixelBits*);
template void response_rows(bool, const std::uint16_t*, int*, const unsigned char*,
                            const ChunkedTable*, int, int, int, int, int, const PixelBits*);

}  // namespace drovel

namespace {

void principle(bool small_mask, const unsigned char* image, int* response, const unsigned char* lut,
               int max_no, int x_size, int y_size) {
  if (x_size <= 0 || y_size <= 0) return;
  drovel::ChunkedTable table;
  const bool vector = drovel::prepare_response_table<unsigned char>(lut, &table);
  drovel::response_rows(small_mask, image, response, lut, vector ? &table : nullptr, max_no, x_size,
                        y_size, 0, y_size, nullptr);
}

}  // namespace

void drovel_principle(const unsigned char* image, int* response, const unsigned char* lut,
                      int max_no, int x_size, int y_size) {
  principle(false, image, response, lut, max_no, x_size, y_size);
}

void drovel_principle_small(const unsigned char* image, int* response, const unsigned char* lut,
                            int max_no, int x_size, int y_size) {
  principle(true, image, response, lut, max_no, x_size, y_size);
}
