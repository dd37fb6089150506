// Edge localisation: after the response pass, mark each pixel whose
// response is a maximum across the edge, 1 where the first moments gave the
// direction, 2 where the second moments did.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/chunked_table.h"
#include "common/force_scalar.h"
#include "drovel.h"
#include "edges/edge_direction.h"
#include "edges/edge_rows.h"
#include "edges/marking_kernel.h"
#include "edges/moments_kernel.h"
#include "edges/peak_kernel.h"
#include "edges/similarity_area.h"

namespace {

// The constants of the 37-pixel mask: pixels with a similarity area above
// 600 may use the first moments; neighbours two steps away are compared.
struct DiscMask {
  static constexpr int kMargin = 4;
  static constexpr bool kTwoSteps = true;
  static constexpr int kFirstMomentArea = 600;
  static constexpr double kLengthFactor = 0.9;
  static constexpr int kLengthFactor10 = 9;
  template <class Sample>
  static drovel::Moments moments(const Sample* p, std::ptrdiff_t w, const unsigned char* lut) {
    return drovel::disc_moments(p, w, lut);
  }
  // Whether r[0] is a maximum along the step, without branches. Ties go
  // to the forward pixel: it must beat its forward neighbours and only
  // match its backward ones.
  static bool peaks(const int* r, std::ptrdiff_t step) {
    const int m = r[0];
    return (m > r[step]) & (m >= r[-step]) & (m > r[2 * step]) & (m >= r[-2 * step]);
  }
};

struct SmallMask {
  static constexpr int kMargin = 2;
  static constexpr bool kTwoSteps = false;
  static constexpr int kFirstMomentArea = 250;
  static constexpr double kLengthFactor = 0.4;
  static constexpr int kLengthFactor10 = 4;
  template <class Sample>
  static drovel::Moments moments(const Sample* p, std::ptrdiff_t w, const unsigned char* lut) {
    return drovel::small_moments(p, w, lut);
  }
  static bool peaks(const int* r, std::ptrdiff_t step) {
    const int m = r[0];
    return (m > r[step]) & (m >= r[-step]);
  }
};

// `value` where `peak` is 1, else the mark as it was, without a branch:
// whether a candidate peaks is hard to predict.
inline unsigned char marked_or_kept(unsigned char mark, unsigned value, unsigned peak) {
  return static_cast<unsigned char>(mark ^ ((mark ^ value) & (0u - peak)));
}

// Whether the moments take the vector kernel: with the 37-pixel mask on
// bytes, where the table is one the lookup reproduces.
template <class Mask, class Sample>
bool vector_moments(const drovel::ChunkedTable* chunks) {
  return std::is_same<Mask, DiscMask>::value && std::is_same<Sample, unsigned char>::value &&
         chunks != nullptr && !drovel::scalar_forced();
}

// `threshold` is the geometric threshold the response pass used, so that
// threshold - response recovers the similarity area.
template <class Mask, class Sample>
void mark_maxima(const Sample* image, const int* response, unsigned char* marks,
                 const unsigned char* lut, const drovel::ChunkedTable* chunks, int threshold,
                 int x_size, int y_size, int first_row, int end_row,
                 const drovel::PixelBits* responding, const drovel::PixelBits* marked) {
  if (x_size <= 0 || y_size <= 0) return;
  const std::ptrdiff_t width = x_size;
  const int begin = first_row > Mask::kMargin ? first_row : Mask::kMargin;
  const int end = end_row < y_size - Mask::kMargin ? end_row : y_size - Mask::kMargin;
  const int last = x_size - Mask::kMargin;
  const bool kernel_moments = vector_moments<Mask, Sample>(chunks);
  // Marks (x, y) where its response peaks along the direction the moments
  // give; bit s of `peaks` tells whether it peaks along the step of slot s.
  // Without branches: which direction and whether it peaks are hard to
  // predict.
  auto mark_by = [&](int y, int x, unsigned peaks, const drovel::Moments& moments) {
    const std::ptrdiff_t i = y * width + x;
    const int n = threshold - response[i];
    const bool first =
        (n > Mask::kFirstMomentArea) &
        drovel::first_moments_decide(n, Mask::kLengthFactor10, Mask::kLengthFactor, moments.first);
    const int slot_first = drovel::slot_from_first_moments(moments.first);
    const int slot_second = drovel::slot_from_second_moments(moments.second);
    // Selections by masks: the compiler turns a conditional into a branch.
    const int slot = slot_second ^ ((slot_first ^ slot_second) & -static_cast<int>(first));
    const unsigned peak = peaks >> slot & 1;
    const unsigned value = peak * (2 - static_cast<unsigned>(first));
    marks[i] = marked_or_kept(marks[i], value, peak);
    if (marked != nullptr) marked->row(y)[x >> 6] |= std::uint64_t{peak} << (x & 63);
  };
  // Marks what the candidates of row y in `list` call for, all five
  // sums of each at once since they share the weights: by the kernel a
  // row's worth together, else one by one.
  constexpr int kChunk = 256;
  auto mark_all = [&](int y, const drovel::CandidateList& list) {
    const int* columns = list.columns;
    const unsigned char* peaks = list.peaks;
    const int count = list.count;
    const Sample* row = image + y * width;
    int done = 0;
    if constexpr (std::is_same<Sample, unsigned char>::value) {
      if (kernel_moments) {
        std::int16_t sums[kChunk][drovel::kMomentLanes];
        done = drovel::disc_moment_sums(row, width, columns, count, *chunks, sums);
        auto mark_by_sums = [&](int k) {
          const std::int16_t* s = sums[k];
          mark_by(y, columns[k], peaks[k],
                  {{s[drovel::kMomentX], s[drovel::kMomentY]},
                   {s[drovel::kMomentXX], s[drovel::kMomentYY], s[drovel::kMomentXY]}});
        };
        // The marks themselves a vector of candidates at a time; the few
        // the kernel leaves, and those after its last vector, one by one.
        int areas[kChunk];
        unsigned char values[kChunk];
        for (int k = 0; k < done; ++k) areas[k] = threshold - list.responses[k];
        const int decided = drovel::marks_from_moments(
            sums, areas, peaks, done, Mask::kFirstMomentArea, Mask::kLengthFactor10, values);
        unsigned char* marks_row = marks + y * width;
        // The bits of a word of marked pixels gather in a register: the
        // columns ascend, and or-ing each into memory chained the stores.
        std::uint64_t* marked_row = marked != nullptr ? marked->row(y) : nullptr;
        std::ptrdiff_t word = -1;
        std::uint64_t bits = 0;
        auto flush = [&] {
          if (marked_row != nullptr && word >= 0) marked_row[word] |= bits;
        };
        for (int k = 0; k < decided; ++k) {
          const unsigned value = values[k];
          if (value == drovel::kDecideByHand) {
            mark_by_sums(k);
            continue;
          }
          const int x = columns[k];
          const unsigned peak = value != 0;
          marks_row[x] = marked_or_kept(marks_row[x], value, peak);
          if ((x >> 6) != word) {
            flush();
            word = x >> 6;
            bits = 0;
          }
          bits |= std::uint64_t{peak} << (x & 63);
        }
        flush();
        for (int k = decided; k < done; ++k) mark_by_sums(k);
      }
    }
    for (int k = done; k < count; ++k)
      mark_by(y, columns[k], peaks[k], Mask::moments(row + columns[k], width, lut));
  };
  // Only pixels with a positive response (most pixels of quiet images have
  // none) that are a maximum along at least one of the four steps need the
  // moments, else they stay unmarked whichever step the moments choose:
  // sorted out first, the four tests without branches, their outcomes kept
  // for the marking.
  auto peaks_of = [&](const int* r) {
    unsigned peaks = 0;
    for (int s = 0; s < drovel::kSteps; ++s)
      peaks |=
          static_cast<unsigned>(Mask::peaks(r, drovel::offset_of(drovel::kStepOfSlot[s], width)))
          << s;
    return r[0] > 0 ? peaks : 0u;
  };
  int columns[kChunk], responses[kChunk];
  unsigned char peaks[kChunk];
  drovel::CandidateList list{columns, peaks, responses};
  auto add = [&](const int* row, int x) {
    const unsigned peaks_at_x = peaks_of(row + x);
    columns[list.count] = x;
    peaks[list.count] = static_cast<unsigned char>(peaks_at_x);
    responses[list.count] = row[x];
    list.count += peaks_at_x != 0;
  };
  if (responding != nullptr) {
    // The words of 64 pixels with a responding one, the candidates of each
    // by the vector kernel; the moments of a row's candidates together.
    const bool vector = !drovel::scalar_forced();
    constexpr int kFewResponding = 8;
    for (int y = begin; y < end; ++y) {
      const int* row = response + y * width;
      const std::uint64_t* bits = responding->row(y);
      list.count = 0;
      for (std::ptrdiff_t w = 0; w < responding->words; ++w) {
        if (bits[w] == 0) continue;
        const int first = std::max(static_cast<int>(w * 64), Mask::kMargin);
        const int to = std::min(static_cast<int>(w * 64 + 64), last);
        if (first >= to) continue;
        // A few responding pixels are tested one by one, since the kernel
        // tests all 64.
        int x = first;
        if (!vector || drovel::count_bits(bits[w]) <= kFewResponding) {
          for (x = drovel::next_set_column(bits, first, to); x < to;
               x = drovel::next_set_column(bits, x + 1, to))
            add(row, x);
        } else {
          x += drovel::peak_candidates(row + first, width, to - first, Mask::kTwoSteps, first,
                                       &list);
          for (; x < to; ++x) add(row, x);
        }
        // The next word's candidates must fit.
        if (list.count > kChunk - 64) {
          mark_all(y, list);
          list.count = 0;
        }
      }
      mark_all(y, list);
    }
    return;
  }
  for (int y = begin; y < end; ++y) {
    const int* row = response + y * width;
    for (int from = Mask::kMargin; from < last; from += kChunk) {
      const int to = std::min(from + kChunk, last);
      list.count = 0;
      for (int x = from; x < to; ++x) add(row, x);
      mark_all(y, list);
    }
  }
}

}  // namespace

namespace drovel {

template <class Sample>
void mark_rows(bool small_mask, const Sample* image, const int* response, unsigned char* marks,
               const unsigned char* lut, const ChunkedTable* chunks, int max_no, int x_size,
               int y_size, int first_row, int end_row, const PixelBits* responding,
               const PixelBits* marked) {
  if (small_mask) {
    mark_maxima<SmallMask>(image, response, marks, lut, chunks, kSmallMaskThreshold, x_size, y_size,
                           first_row, end_row, responding, marked);
  } else {
    mark_maxima<DiscMask>(image, response, marks, lut, chunks, max_no, x_size, y_size, first_row,
                          end_row, responding, marked);
  }
}

template void mark_rows(bool, const unsigned char*, const int*, unsigned char*,
                        const unsigned char*, const ChunkedTable*, int, int, int, int, int,
                        const PixelBits*, const PixelBits*);
template void mark_rows(bool, const std::uint16_t*, const int*, unsigned char*,
                        const unsigned char*, const ChunkedTable*, int, int, int, int, int,
                        const PixelBits*, const PixelBits*);

}  // namespace drovel

void drovel_edges(const unsigned char* image, int* response, unsigned char* marks,
                  const unsigned char* lut, int max_no, int x_size, int y_size) {
  drovel_principle(image, response, lut, max_no, x_size, y_size);
  drovel::ChunkedTable chunks;
  const bool chunked = drovel::prepare_chunks(lut, &chunks);
  drovel::mark_rows(false, image, response, marks, lut, chunked ? &chunks : nullptr, max_no, x_size,
                    y_size, 0, y_size, nullptr, nullptr);
}

void drovel_edges_small(const unsigned char* image, int* response, unsigned char* marks,
                        const unsigned char* lut, int max_no, int x_size, int y_size) {
  drovel_principle_small(image, response, lut, max_no, x_size, y_size);
  drovel::mark_rows(true, image, response, marks, lut, nullptr, max_no, x_size, y_size, 0, y_size,
                    nullptr, nullptr);
}
