// Why the bands give the map of the one raster scan, exactly:
// - The scan at row p reads rows p - 2 .. p + 2 and writes p - 1 .. p + 1; a
//   restart moves it back by at most a row at a time.
// - So what the real scan does from the start of a row r on depends only on
//   the rows it can still read from there: r - 2 - (how far restarts climb)
//   down to the end of the map, and on which pixels it must visit.
// - A guess scans its band's copy from rows above the band (the warm-up)
//   and keeps, at each of the band's first rows, the marks and edge bits of
//   the rows the scan from there can read above it (a kept row start).
// - The settle runs the real scan into the band and, at a kept row start,
//   compares the real map's rows with the kept ones. Equal, the two scans
//   are in the same state there and, below the band's top rows (which the
//   guess read as localisation left them, as the real scan finds them), do
//   the same from there on: the guess's rows are taken over. Nowhere equal,
//   the real scan does the whole band itself.
// Hence a wrong guess costs time, never a pixel: tests of the output alone
// cannot see faults in the guesses, and the checks below (in builds with
// DROVEL_CHECK_BOUNDS, and in debug builds) keep each band's copy within
// its bounds and each settle behind the guesses it reads beside.
#include "edges/banded_thinning.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "edges/edge_marks.h"
#include "edges/edge_thinning.h"

namespace drovel {

namespace {

#if defined(DROVEL_CHECK_BOUNDS) || !defined(NDEBUG)
constexpr bool kCheckBands = true;
#else
constexpr bool kCheckBands = false;
#endif

[[noreturn]] void band_fault(const char* what, int band, long long a, long long b, long long c) {
  std::fprintf(stderr, "banded thinning, band %d: %s (%lld, %lld, %lld)\n", band, what, a, b, c);
  std::abort();
}

// A piece of a band's copy with its own bounds: the bands share one block,
// where a sanitizer sees nothing past a piece, so copies into and out of it
// go through span(), which checks them where kCheckBands is set.
template <class T>
struct Region {
  T* data = nullptr;
  std::ptrdiff_t size = 0;
  int band = -1;

  T* span(std::ptrdiff_t at, std::ptrdiff_t count) const {
    if (kCheckBands && (at < 0 || count < 0 || at + count > size))
      band_fault("a copy outside its piece of the band's storage (from, count, size)", band, at,
                 count, size);
    return data + at;
  }
  T& operator[](std::ptrdiff_t at) const { return *span(at, 1); }
};

constexpr int kScanMargin = kThinningMargin;
// A scan at row p reads rows p - 2 .. p + 2, writes p - 1 .. p + 1 and
// marks pixels to visit from p - 3 to p + 3.
constexpr int kReach = 3;

// A settle copies the last rows of its band at once, the rest later: the
// rows up to the band's end and the one after it.
constexpr int kRowsCopiedAtOnce = 8;
enum RowsLeft { kNoRowsLeft, kRowsWaiting, kRowsBeingCopied };

inline bool same_marks_word(const unsigned char* a, const unsigned char* b, std::ptrdiff_t count) {
  if (count < 64) return std::memcmp(a, b, static_cast<std::size_t>(count)) == 0;
  std::uint64_t differ = 0;
  for (int k = 0; k < 64; k += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}

// The marks of the words of 64 with an edge pixel, of `rows` rows of
// `width` marks and of `words` words of edge bits, into the same places of
// `into`; with `copied`, a flag per word whether it was copied. The scan
// reads no other marks (its edge tests read the bits).
void copy_edge_words(const unsigned char* marks, const std::uint64_t* edges, std::ptrdiff_t width,
                     std::ptrdiff_t words, int rows, unsigned char* into, unsigned char* copied) {
  for (std::ptrdiff_t r = 0; r < rows; ++r)
    for (std::ptrdiff_t w = 0; w < words; ++w) {
      const bool edge = edges[r * words + w] != 0;
      if (copied != nullptr) copied[r * words + w] = edge;
      if (!edge) continue;
      const std::ptrdiff_t at = r * width + 64 * w;
      copy_marks_word(into + at, marks + at, width - 64 * w);
    }
}

}  // namespace

struct BandedThinning::Band {
  int from, to;  // the band's rows of the scan
  int start;     // the row its guess starts at, above the band to warm up
  int lowest;    // the highest row its guess follows a restart to
  int lo, hi;    // the rows of its copy
  // Per row start where a take-over may be (the band's first rows): whether
  // the guess kept its start (the marks the scan from there reads), and
  // the highest row the guess went to after it.
  Region<bool> start_kept;
  Region<int> lowest_after;
  // The copy, rows lo .. hi - 1: bits to visit, to read two pixels out and
  // of edges, marks, and per word of 64 marks a flag whether the guess
  // wrote it and one whether a sparse copy holds it (those with an edge
  // pixel at least). A kept start: its rows' marks, or for a sparse copy
  // their edge bits and the marks of their words with an edge pixel.
  Region<std::uint64_t> pending;
  Region<std::uint64_t> reads_out;
  Region<std::uint64_t> edges;
  Region<std::uint64_t> start_edges;
  bool sparse = false;  // whether the copy holds only some words of marks
  Region<unsigned char> marks;
  Region<unsigned char> written;
  Region<unsigned char> copied;
  Region<unsigned char> start_marks;
  // The rows settle left to copy, [left_from, left_to), and whether they
  // are: none or done, waiting, or being copied.
  int left_from = 0, left_to = 0;
  std::atomic<int> left{kNoRowsLeft};
  // Set once its guess is done, for the settles' check.
  std::atomic<bool> guessed{false};
};

BandedThinning::Layout BandedThinning::layout_of(int x_size, int y_size, ThinningBands shape) {
  Layout l;
  const int scan_rows = y_size - 2 * kScanMargin;
  if (x_size <= 2 * kScanMargin || scan_rows <= 0) return l;
  shape.warm_up = std::max(shape.warm_up, 0);
  shape.climb = std::max(shape.climb, 0);
  shape.take_over_climb = std::max(shape.take_over_climb, 0);
  shape.take_over = std::max(shape.take_over, 1);
  shape.rows = std::max(shape.rows, 1);
  l.shape = shape;
  l.bands = (scan_rows + shape.rows - 1) / shape.rows;
  l.overhead_rows = shape.warm_up + shape.climb + 1 + 2 * kReach;
  l.state_rows = shape.take_over_climb + 5;
  l.real_scan_words = 2 * static_cast<std::size_t>(words_per_row(x_size)) * y_size;
  return l;
}

// The words of a band whose copy has `copy_rows` rows.
std::size_t BandedThinning::band_words(int x_size, const Layout& l, std::ptrdiff_t copy_rows) {
  const std::ptrdiff_t width = x_size, words = words_per_row(x_size);
  const std::ptrdiff_t flag_bytes =
      l.shape.take_over * static_cast<std::ptrdiff_t>(sizeof(int) + sizeof(bool));
  const std::ptrdiff_t state_words = l.shape.take_over * l.state_rows * words;
  const std::ptrdiff_t bytes =
      flag_bytes + 2 * copy_rows * words + (copy_rows + l.shape.take_over * l.state_rows) * width;
  return static_cast<std::size_t>(3 * copy_rows * words + state_words + (bytes + 7) / 8);
}

// However the rows are cut, the copies have the scan's rows and each band's
// overhead in all; each band rounds up by less than a word.
std::size_t BandedThinning::storage_words(int x_size, int y_size, const ThinningBands& shape) {
  const Layout l = layout_of(x_size, y_size, shape);
  if (l.bands == 0) return 0;
  const std::ptrdiff_t copy_rows = (y_size - 2 * kScanMargin) + l.bands * l.overhead_rows;
  const std::size_t fixed = band_words(x_size, l, 0);
  return l.real_scan_words + band_words(x_size, l, copy_rows) - fixed +
         static_cast<std::size_t>(l.bands) * (fixed + 1);
}

BandedThinning::BandedThinning(const int* response, unsigned char* marks, int x_size, int y_size,
                               const PixelBits& edges, const ThinningBands& shape,
                               std::uint64_t* storage)
    : response_(response),
      marks_(marks),
      x_size_(x_size),
      y_size_(y_size),
      edges_(edges),
      layout_(layout_of(x_size, y_size, shape)),
      bands_(layout_.bands),
      storage_(storage) {
  if (bands_ == 0 || storage == nullptr) return;
  bands_storage_.reset(new (std::nothrow) Band[bands_]);
  stale_.reset(new (std::nothrow) bool[y_size]);
  std::unique_ptr<int[]> from(new (std::nothrow) int[bands_ + 1]);
  if (!bands_storage_ || !stale_ || !from) return;
  std::fill(stale_.get(), stale_.get() + y_size, true);
  pending_ = storage;
  reads_out_ = storage + edges_.words * y_size;
  for (int b = 0; b <= bands_; ++b)
    from[b] = std::min(kScanMargin + b * layout_.shape.rows, y_size - kScanMargin);
  place_bands(from.get());
  ready_ = true;
}

void BandedThinning::place_bands(const int* from) {
  std::uint64_t* words = storage_ + layout_.real_scan_words;
  for (int b = 0; b < bands_; ++b) {
    Band& band = bands_storage_[b];
    band.from = from[b];
    band.to = from[b + 1];
    band.start = std::max(kScanMargin, band.from - layout_.shape.warm_up);
    band.lowest = std::max(kScanMargin, band.start - 1 - layout_.shape.climb);
    band.lo = std::max(0, band.lowest - kReach);
    band.hi = std::min(y_size_, band.to + kReach);
    const std::ptrdiff_t copy_rows = (band.to - band.from) + layout_.overhead_rows;
    // The storage has room for copy_rows rows; the pieces have the copy's.
    const std::ptrdiff_t rows = band.hi - band.lo;
    if (kCheckBands && rows > copy_rows)
      band_fault("a copy of more rows than its storage (rows, room, lo)", b, rows, copy_rows,
                 band.lo);
    const std::ptrdiff_t row_words = edges_.words, width = x_size_;
    const std::ptrdiff_t start_rows = layout_.shape.take_over * layout_.state_rows;
    band.pending = {words, rows * row_words, b};
    band.reads_out = {words + copy_rows * row_words, rows * row_words, b};
    band.edges = {words + 2 * copy_rows * row_words, rows * row_words, b};
    band.start_edges = {words + 3 * copy_rows * row_words, start_rows * row_words, b};
    // The ints first, so that they stay aligned.
    auto* bytes = reinterpret_cast<unsigned char*>(band.start_edges.data + start_rows * row_words);
    band.lowest_after = {reinterpret_cast<int*>(bytes), layout_.shape.take_over, b};
    band.start_kept = {reinterpret_cast<bool*>(band.lowest_after.data + layout_.shape.take_over),
                       layout_.shape.take_over, b};
    band.marks = {reinterpret_cast<unsigned char*>(band.start_kept.data + layout_.shape.take_over),
                  rows * width, b};
    band.written = {band.marks.data + copy_rows * width, rows * row_words, b};
    band.copied = {band.written.data + copy_rows * row_words, rows * row_words, b};
    band.start_marks = {band.copied.data + copy_rows * row_words, start_rows * width, b};
    words += band_words(x_size_, layout_, copy_rows);
  }
}

// The least cost c for which bands of at most c each (a band's guess
// costs its rows and those of its warm-up) cover the scan in the bands
// there are, by halving; then the bands of that cost, each as long as it
// may be.
void BandedThinning::cut_by_work(const std::uint32_t* work) {
  if (!ready_) return;
  const int first = kScanMargin, end = y_size_ - kScanMargin;
  std::unique_ptr<std::uint64_t[]> sum(new (std::nothrow) std::uint64_t[y_size_ + 1]);
  std::unique_ptr<int[]> from(new (std::nothrow) int[bands_ + 1]);
  if (!sum || !from) return;  // the bands stay as they are
  sum[0] = 0;
  for (int row = 0; row < y_size_; ++row) sum[row + 1] = sum[row] + work[row];
  // Fills `from` with bands of at most `cost`; false if they do not fit.
  auto cut = [&](std::uint64_t cost) {
    int row = first;
    for (int b = 0; b < bands_; ++b) {
      from[b] = row;
      if (row == end) continue;
      const std::uint64_t base = sum[std::max(kScanMargin, row - layout_.shape.warm_up)];
      // The last row whose band still fits, but at least a row, whatever
      // it costs; the sums never fall.
      const std::uint64_t* past =
          std::upper_bound(sum.get() + row + 1, sum.get() + end + 1, base + cost);
      row = std::max(row + 1, static_cast<int>(past - sum.get()) - 1);
    }
    from[bands_] = row;
    return row == end;
  };
  // One band of every row always fits.
  std::uint64_t low = 0, high = sum[end] - sum[first];
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (cut(mid))
      high = mid;
    else
      low = mid + 1;
  }
  cut(low);
  place_bands(from.get());
}

BandedThinning::~BandedThinning() = default;

void BandedThinning::storage_of(int b, std::size_t* first, std::size_t* end) const {
  const Band& band = bands_storage_[b];
  const std::ptrdiff_t copy_rows = (band.to - band.from) + layout_.overhead_rows;
  *first = static_cast<std::size_t>(band.pending.data - storage_);
  *end = *first + band_words(x_size_, layout_, copy_rows);
}

// settle(b) writes up to the first row of band b + 1; the copies of the
// bands whose warm-up reaches that row are taken before, so that no thread
// reads rows another writes. (Whatever a guess starts from, the take-over
// compares states, so the map would be the same.)
int BandedThinning::last_guess_before_settle(int b) const {
  int last = b;
  while (last + 1 < bands_ && bands_storage_[last + 1].lo <= bands_storage_[b].to) ++last;
  return last;
}

int BandedThinning::first_row_read(int b) const { return bands_storage_[b].lo; }
int BandedThinning::end_row_read(int b) const { return bands_storage_[b].hi; }

// A row start r keeps rows r - 3 - take_over_climb .. r + 1: what the scan
// from there reads while it goes no higher than row r - 1 - take_over_climb,
// and what an earlier pass over row r may have written below it. Rows above
// the copy the guess never reads.
int BandedThinning::start_first_row(const Band& band, int row) const {
  return std::max(band.lo, row - 3 - layout_.shape.take_over_climb);
}

void BandedThinning::guess(int b) {
  Band& band = bands_storage_[b];
  guess_copy(band);
  band.guessed.store(true, std::memory_order_release);
}

void BandedThinning::guess_copy(Band& band) {
  const std::ptrdiff_t take_over = layout_.shape.take_over;
  std::fill_n(band.start_kept.span(0, take_over), take_over, false);
  if (band.from >= band.to) return;
  const std::ptrdiff_t width = x_size_;
  const std::ptrdiff_t rows = band.hi - band.lo;
  const std::ptrdiff_t words = edges_.words;
  const std::ptrdiff_t bit_words = rows * words;
  const std::size_t bit_bytes = static_cast<std::size_t>(bit_words) * sizeof(std::uint64_t);
  std::uint64_t* edges = band.edges.span(0, bit_words);
  std::memcpy(edges, edges_.row(band.lo), bit_bytes);
  // In most words of most images no edge pixel lies: only the others are
  // copied now (copying whole rows was most of a guess on large images),
  // the rest when the scan first writes there. Where most words hold one,
  // the marks are copied whole, and the scan tests them for edges.
  std::ptrdiff_t with_edges = 0;
  for (std::ptrdiff_t w = 0; w < bit_words; ++w) with_edges += edges[w] != 0;
  band.sparse = 2 * with_edges < bit_words;
  const bool sparse = band.sparse;
  if (sparse)
    copy_edge_words(marks_ + band.lo * width, edges, width, words, static_cast<int>(rows),
                    band.marks.span(0, rows * width), band.copied.span(0, bit_words));
  else
    std::memcpy(band.marks.span(0, rows * width), marks_ + band.lo * width,
                static_cast<std::size_t>(rows * width));
  std::memcpy(band.pending.span(0, bit_words), edges, bit_bytes);
  std::fill_n(band.reads_out.span(0, bit_words), bit_words, ~0ull);
  std::memset(band.written.span(0, bit_words), 0, static_cast<std::size_t>(bit_words));
  // The scan checks its rows against lo .. hi - 1 itself where kCheckBands
  // is set (edges/edge_thinning.cc).
  const ThinningWindow copy{response_ + band.lo * width,
                            band.marks.data,
                            band.pending.data,
                            band.reads_out.data,
                            edges,
                            band.lo,
                            band.written.data,
                            marks_ + band.lo * width,
                            sparse ? band.copied.data : nullptr,
                            band.hi};
  auto at_row_start = [&](int row) {
    const int k = row - band.from;
    if (k >= 0 && k < take_over && !band.start_kept[k]) {
      band.start_kept[k] = true;
      band.lowest_after[k] = row;
      const int first = start_first_row(band, row);
      const std::ptrdiff_t start_rows = row + 2 - first, from = first - band.lo;
      const std::ptrdiff_t kept_at = k * layout_.state_rows;
      unsigned char* kept = band.start_marks.span(kept_at * width, start_rows * width);
      // Whole marks, or the edge bits and the marks of the words with an
      // edge pixel.
      if (sparse) {
        std::memcpy(band.start_edges.span(kept_at * words, start_rows * words),
                    band.edges.span(from * words, start_rows * words),
                    static_cast<std::size_t>(start_rows * words) * sizeof(std::uint64_t));
        copy_edge_words(band.marks.span(from * width, start_rows * width),
                        band.edges.span(from * words, start_rows * words), width, words,
                        static_cast<int>(start_rows), kept, nullptr);
      } else {
        std::memcpy(kept, band.marks.span(from * width, start_rows * width),
                    static_cast<std::size_t>(start_rows * width));
      }
    }
    return false;
  };
  // A restart above the copy's reach goes to its highest row instead; the
  // row starts kept before then, which that leaves lowest_after
  // below the copy's reach, are not taken over, but the scan from later ones
  // is again the true scan of their state.
  auto on_restart = [&](int row) {
    for (int k = 0; k < take_over; ++k)
      if (band.start_kept[k]) band.lowest_after[k] = std::min(band.lowest_after[k], row);
  };
  scan_stretch(copy, x_size_, band.start, band.to, band.lowest, {at_row_start, on_restart});
}

void BandedThinning::settle(int b) {
  Band& band = bands_storage_[b];
  // The settle reads the copies of its band and writes the map down to the
  // row after it, which the guesses up to last_guess_before_settle(b)
  // read: each must be done.
  if (kCheckBands)
    for (int k = b; k <= last_guess_before_settle(b); ++k)
      if (!bands_storage_[k].guessed.load(std::memory_order_acquire))
        band_fault("a settle begun before a guess it waits for (guess, rows, guess's rows)", b, k,
                   band.to, bands_storage_[k].lo);
  const ThinningWindow real{response_, marks_, pending_,  reads_out_, edges_.bits,
                            0,          nullptr, nullptr, nullptr,    y_size_};
  int lowest_after = -1;  // that of the row start taken over
  auto at_row_start = [&](int row) {
    visit_all_edges_of_stale(row);
    const int k = row - band.from;
    // Not where the guess went higher than it follows the scan, or than
    // the rows kept.
    if (k < 0 || k >= layout_.shape.take_over || !band.start_kept[k] ||
        band.lowest_after[k] < std::max(band.lowest, row - 1 - layout_.shape.take_over_climb))
      return false;
    // Only the rows the guess read from there on must agree: a guess that
    // went no higher than row h read rows from h - 2 on.
    const int kept = start_first_row(band, row);
    const int first = std::max(kept, band.lowest_after[k] - 2);
    take_over_rows_below(b, first);
    if (!map_matches_kept_start(band, k, kept, first, row + 2)) return false;
    lowest_after = band.lowest_after[k];
    return true;
  };
  // A scan in row r reads rows from r - 2 on; the settles before may have
  // left rows that high to copy.
  auto on_restart = [&](int row) {
    take_over_rows_below(b, row - 2);
    visit_all_edges_of_stale(row);
  };
  if (scan_stretch(real, x_size_, band.from, band.to, kScanMargin, {at_row_start, on_restart}) !=
      StretchEnd::kStopped)
    return;
  // From that row start on the guess went no higher than row lowest_after,
  // so it changed rows from one above that on, and at most the row below
  // the band; there the words it wrote are taken over (in the others the
  // real map holds what the guess holds: the state at the row start, or the
  // marks as localisation left them). Within two rows of those the real
  // scan visits every edge pixel again.
  const int first = std::max(band.lo, lowest_after - 1), end = band.to + 1;
  // The band's last rows, which the next band's take-over compares unless
  // its guess climbed far, come now; the others, most of them, are left to
  // other threads, since copying what another core wrote is most of a
  // settle's time.
  const int near = std::max(first, band.to + 1 - kRowsCopiedAtOnce);
  copy_guessed_rows(band, near, end);
  if (first < near) {
    band.left_from = first;
    band.left_to = near;
    band.left.store(kRowsWaiting, std::memory_order_release);
  }
  std::fill(stale_.get() + std::max(0, first - 2), stale_.get() + std::min(y_size_, end + 2), true);
}

// Whether rows [first, end) of the map hold what the guess kept at row
// start k (its rows from `kept` on): the same marks, or, where the guess
// kept only some words, the same edge pixels and the same marks in the
// words with one (the scan reads no others). Equal, the real scan is where
// the guess was at that row start.
bool BandedThinning::map_matches_kept_start(const Band& band, int k, int kept, int first,
                                            int end) const {
  const std::ptrdiff_t width = x_size_, words = edges_.words, rows = end - first;
  const std::ptrdiff_t at = k * layout_.state_rows + first - kept;
  if (!band.sparse)
    return std::memcmp(marks_ + first * width, band.start_marks.span(at * width, rows * width),
                       static_cast<std::size_t>(rows * width)) == 0;
  const std::uint64_t* bits = band.start_edges.span(at * words, rows * words);
  const unsigned char* marks = band.start_marks.span(at * width, rows * width);
  if (std::memcmp(edges_.row(first), bits,
                  static_cast<std::size_t>(rows * words) * sizeof(std::uint64_t)) != 0)
    return false;
  for (std::ptrdiff_t r = 0; r < rows; ++r)
    for (std::ptrdiff_t w = 0; w < words; ++w) {
      if (bits[r * words + w] == 0) continue;
      const std::ptrdiff_t word_at = r * width + 64 * w;
      if (!same_marks_word(marks_ + first * width + word_at, marks + word_at, width - 64 * w))
        return false;
    }
  return true;
}

// The words the guess wrote in rows [first, end).
void BandedThinning::copy_guessed_rows(const Band& band, int first, int end) {
  const std::ptrdiff_t width = x_size_, words = edges_.words;
  for (int row = first; row < end; ++row) {
    const std::ptrdiff_t copy_row = row - band.lo;
    const unsigned char* written = band.written.span(copy_row * words, words);
    const unsigned char* marks = band.marks.span(copy_row * width, width);
    const std::uint64_t* edges = band.edges.span(copy_row * words, words);
    for (std::ptrdiff_t w = 0; w < words; ++w) {
      if (written[w] == 0) continue;
      const std::ptrdiff_t col = 64 * w;
      copy_marks_word(marks_ + row * width + col, marks + col, width - col);
      edges_.row(row)[w] = edges[w];
    }
  }
}

bool BandedThinning::take_over_rows_left() {
  for (int b = 0; b < bands_; ++b)
    if (take_over_rows_left(b)) return true;
  return false;
}

bool BandedThinning::take_over_rows_left(int b) {
  Band& band = bands_storage_[b];
  int waiting = kRowsWaiting;
  if (band.left.load(std::memory_order_relaxed) != kRowsWaiting ||
      !band.left.compare_exchange_strong(waiting, kRowsBeingCopied, std::memory_order_acquire))
    return false;
  copy_guessed_rows(band, band.left_from, band.left_to);
  band.left.store(kNoRowsLeft, std::memory_order_release);
  return true;
}

void BandedThinning::take_over_rows_below(int before, int row) {
  for (int b = 0; b < before; ++b) {
    Band& band = bands_storage_[b];
    int state = band.left.load(std::memory_order_acquire);
    if (state == kNoRowsLeft || band.left_to <= row) continue;
    if (state == kRowsWaiting &&
        band.left.compare_exchange_strong(state, kRowsBeingCopied, std::memory_order_acquire)) {
      copy_guessed_rows(band, band.left_from, band.left_to);
      band.left.store(kNoRowsLeft, std::memory_order_release);
      continue;
    }
    while (band.left.load(std::memory_order_acquire) != kNoRowsLeft) std::this_thread::yield();
  }
}

void BandedThinning::take_over_all_rows_left() { take_over_rows_below(bands_, INT_MIN); }

// The real scan reads the bits to visit of the row it is in only, so a
// row's are set up when the scan enters it: every edge pixel, where no bits
// were kept (the scan's marks to visit add nothing to those), and what
// they read unknown.
void BandedThinning::visit_all_edges_of_stale(int row) {
  if (!stale_[row]) return;
  std::memcpy(pending_ + row * edges_.words, edges_.row(row),
              static_cast<std::size_t>(edges_.words) * sizeof(std::uint64_t));
  std::fill(reads_out_ + row * edges_.words, reads_out_ + (row + 1) * edges_.words, ~0ull);
  stale_[row] = false;
}

}  // namespace drovel
