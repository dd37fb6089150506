#include "edges/banded_thinning.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "edges/edge_thinning.h"

namespace drovel {

namespace {

constexpr int kScanMargin = 4;
// A scan at row p reads rows p - 2 .. p + 2, writes p - 1 .. p + 1 and
// marks pixels to visit from p - 3 to p + 3.
constexpr int kReach = 3;

}  // namespace

struct BandedThinning::Band {
  int from, to;    // the band's rows of the scan
  int start;       // the row its guess starts at, above the band to warm up
  int lowest;      // the highest row its guess follows a restart to
  int lo, hi;      // the rows of its copy
  bool* taken;     // per row of the band where a take-over may be: its state
  int* lowest_after;  // is kept, and the highest row the guess went to after
  std::uint64_t* pending;
  std::uint64_t* edges;
  unsigned char* marks;
  unsigned char* states;
};

BandedThinning::BandedThinning(const int* response, unsigned char* marks, int x_size, int y_size,
                               const PixelBits& edges, const ThinningBands& shape)
    : response_(response), marks_(marks), x_size_(x_size), y_size_(y_size), edges_(edges),
      shape_(shape) {
  const int scan_rows = y_size - 2 * kScanMargin;
  if (x_size <= 2 * kScanMargin || scan_rows <= 0) return;
  shape_.warm_up = std::max(shape_.warm_up, 0);
  shape_.climb = std::max(shape_.climb, 0);
  shape_.take_over = std::max(shape_.take_over, 1);
  // The real scan of a band writes up to the row below it, and the copy of
  // the band after next may be taken meanwhile: it must start lower.
  shape_.rows = std::max(shape_.rows, shape_.warm_up + shape_.climb + 2 + kReach);
  bands_ = (scan_rows + shape_.rows - 1) / shape_.rows;
  const std::ptrdiff_t width = x_size;
  const std::ptrdiff_t copy_rows = shape_.rows + shape_.warm_up + shape_.climb + 1 + 2 * kReach;
  state_rows_ = shape_.climb + 5;
  // Per band, in 64-bit words: the two maps of bits, then the flags, the
  // rows, the marks and the states.
  const std::ptrdiff_t bit_words = 2 * copy_rows * edges.words;
  const std::ptrdiff_t byte_words =
      (shape_.take_over * static_cast<std::ptrdiff_t>(sizeof(bool) + sizeof(int)) +
       (copy_rows + shape_.take_over * state_rows_) * width + 7) /
      8;
  const std::ptrdiff_t band_words = bit_words + byte_words;
  bands_storage_.reset(new (std::nothrow) Band[bands_]);
  storage_.reset(new (std::nothrow) std::uint64_t[bands_ * band_words]);
  pending_.reset(new (std::nothrow) std::uint64_t[edges.words * y_size]);
  if (!bands_storage_ || !storage_ || !pending_) return;
  for (int b = 0; b < bands_; ++b) {
    Band& band = bands_storage_[b];
    band.from = kScanMargin + b * shape_.rows;
    band.to = std::min(band.from + shape_.rows, y_size - kScanMargin);
    band.start = std::max(kScanMargin, band.from - shape_.warm_up);
    band.lowest = std::max(kScanMargin, band.start - 1 - shape_.climb);
    band.lo = std::max(0, band.lowest - kReach);
    band.hi = std::min(y_size, band.to + kReach);
    std::uint64_t* words = storage_.get() + b * band_words;
    band.pending = words;
    band.edges = words + copy_rows * edges.words;
    // The ints first, so that they stay aligned.
    auto* bytes = reinterpret_cast<unsigned char*>(words + bit_words);
    band.lowest_after = reinterpret_cast<int*>(bytes);
    band.taken = reinterpret_cast<bool*>(band.lowest_after + shape_.take_over);
    band.marks = reinterpret_cast<unsigned char*>(band.taken + shape_.take_over);
    band.states = band.marks + copy_rows * width;
  }
  ready_ = true;
}

BandedThinning::~BandedThinning() = default;

int BandedThinning::first_row_read(int b) const { return bands_storage_[b].lo; }
int BandedThinning::end_row_read(int b) const { return bands_storage_[b].hi; }

// A row start r is compared on rows r - 3 - climb .. r + 1: what the scan
// from there reads while it goes no higher than row r - 1 - climb, and what
// an earlier pass over row r may have written below it.
// Rows above the copy the guess never reads.
int BandedThinning::state_first_row(const Band& band, int row) const {
  return std::max(band.lo, row - 3 - shape_.climb);
}

void BandedThinning::guess(int b) {
  Band& band = bands_storage_[b];
  const std::ptrdiff_t width = x_size_;
  const std::size_t rows = static_cast<std::size_t>(band.hi - band.lo);
  const std::size_t row_words = static_cast<std::size_t>(edges_.words);
  std::memcpy(band.marks, marks_ + band.lo * width, rows * x_size_);
  std::memcpy(band.edges, edges_.row(band.lo), rows * row_words * sizeof(std::uint64_t));
  std::memcpy(band.pending, band.edges, rows * row_words * sizeof(std::uint64_t));
  std::fill(band.taken, band.taken + shape_.take_over, false);
  const ThinningWindow copy{response_ + band.lo * width, band.marks, band.pending, band.edges,
                            band.lo};
  auto at_row_start = [&](int row) {
    const int k = row - band.from;
    if (k >= 0 && k < shape_.take_over && !band.taken[k]) {
      band.taken[k] = true;
      band.lowest_after[k] = row;
      const int first = state_first_row(band, row);
      std::memcpy(band.states + k * state_rows_ * width, band.marks + (first - band.lo) * width,
                  static_cast<std::size_t>(row + 2 - first) * x_size_);
    }
    return false;
  };
  // A restart above the copy's reach goes to its highest row instead; the
  // row starts kept before then, which that leaves lowest_after
  // below the copy's reach, are not taken over, but the scan from later ones
  // is again the true scan of their state.
  auto on_restart = [&](int row) {
    for (int k = 0; k < shape_.take_over; ++k)
      if (band.taken[k]) band.lowest_after[k] = std::min(band.lowest_after[k], row);
  };
  scan_stretch(copy, x_size_, band.start, band.to, band.lowest, {at_row_start, on_restart});
}

void BandedThinning::settle(int b) {
  const Band& band = bands_storage_[b];
  const std::ptrdiff_t width = x_size_;
  const std::size_t row_words = static_cast<std::size_t>(edges_.words);
  // Every edge pixel is to be visited when the real scan first nears it.
  if (built_ < band.hi) {
    std::memcpy(pending_.get() + built_ * edges_.words, edges_.row(built_),
                (band.hi - built_) * row_words * sizeof(std::uint64_t));
    built_ = band.hi;
  }
  const ThinningWindow real{response_, marks_, pending_.get(), edges_.bits, 0};
  int taken_over = -1;
  auto at_row_start = [&](int row) {
    const int k = row - band.from;
    if (k < 0 || k >= shape_.take_over || !band.taken[k] ||
        band.lowest_after[k] < row - 1 - shape_.climb)
      return false;
    const int first = state_first_row(band, row);
    if (std::memcmp(marks_ + first * width, band.states + k * state_rows_ * width,
                    static_cast<std::size_t>(row + 2 - first) * x_size_) != 0)
      return false;
    taken_over = row;
    return true;
  };
  if (scan_stretch(real, x_size_, band.from, band.to, kScanMargin, {at_row_start, nullptr}) !=
      StretchEnd::kStopped)
    return;
  // From that row start on the guess went no higher than row
  // taken_over - 1 - climb, so it changed rows from one above that on, and
  // at most the row below the band; within two rows of those the real scan
  // visits every edge pixel again.
  const int first = std::max(band.lo, taken_over - 2 - shape_.climb), end = band.to + 1;
  std::memcpy(marks_ + first * width, band.marks + (first - band.lo) * width,
              static_cast<std::size_t>(end - first) * x_size_);
  std::memcpy(edges_.row(first), band.edges + (first - band.lo) * edges_.words,
              static_cast<std::size_t>(end - first) * row_words * sizeof(std::uint64_t));
  const int pending_from = std::max(0, first - 2), pending_end = std::min(built_, end + 2);
  for (int row = pending_from; row < pending_end; ++row) {
    std::uint64_t* bits = pending_.get() + row * edges_.words;
    const std::uint64_t* edge_bits = edges_.row(row);
    for (std::size_t w = 0; w < row_words; ++w) bits[w] |= edge_bits[w];
  }
}

}  // namespace drovel
