// Thinning in bands of rows on several threads, with the map of the one
// raster scan.
//
// The scan's result depends on the order of its changes, but a change
// reaches only two rows and a restart moves the scan back by a row, so the
// scan of a band depends on the rows above it only through its first rows.
// Each band is first thinned on a copy of its rows as they came from
// localisation (a guess, on any thread, in any order). Then, band after
// band on one thread, the real scan goes on into the band and stops as soon
// as it starts a row in the state in which the guess started that row: from
// there on the guess is what the real scan would do, and its rows are taken
// over. Where no such row comes in the band's first rows, the real scan
// does the whole band.
#ifndef DROVEL_EDGES_BANDED_THINNING_H
#define DROVEL_EDGES_BANDED_THINNING_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "edges/pixel_bits.h"

namespace drovel {

// How the map is cut: rows per band; rows above its band a guess starts, so
// that it reaches the band in about the state the real scan does; rows
// above the row over the band that a guess follows the scan up (chains of
// restarts climb in dense edges); the first rows of a band where the real
// scan may take its guess over; and how far above such a row the guess may
// have gone after it and still be taken over there.
struct ThinningBands {
  int rows;
  int warm_up = 16;
  int climb = 4;
  int take_over = 16;
  int take_over_climb = 8;
};

class BandedThinning {
 public:
  // The 64-bit words of storage the bands of these sizes need.
  static std::size_t storage_words(int x_size, int y_size, const ThinningBands& shape);

  // `edges` holds the bits of the edge pixels of `marks`, kept exact;
  // `storage` has storage_words() words for the bands' copies. Allocates a
  // little, without throwing; see ready().
  BandedThinning(const int* response, unsigned char* marks, int x_size, int y_size,
                 const PixelBits& edges, const ThinningBands& shape, std::uint64_t* storage);
  ~BandedThinning();
  BandedThinning(const BandedThinning&) = delete;
  BandedThinning& operator=(const BandedThinning&) = delete;

  // False when the storage could not be allocated: then thin otherwise.
  bool ready() const { return ready_; }
  // Cuts the scan rows anew, before any guess, so that the longest guess
  // (a band and its warm-up) is as short as it can be: `work` holds the cost
  // of each image row. The number of bands stays; bands left over at the
  // bottom are empty. Until then every band has shape.rows rows.
  void cut_by_work(const std::uint32_t* work);
  int bands() const { return bands_; }
  // The rows of the marks and edge bits that guess(band) reads, which must
  // be final but for the thinning: from first_row_read(band) up to, not
  // including, end_row_read(band).
  int first_row_read(int band) const;
  int end_row_read(int band) const;
  // The guess of a band, on its own copy; bands may be guessed on different
  // threads at once, in any order.
  void guess(int band);
  // Settles the bands in order, 0, 1, ..., on one thread at a time, each
  // once the guesses of it and of the bands after it up to
  // last_guess_before_settle(band) are done (their copies reach the rows it
  // writes).
  void settle(int band);
  int last_guess_before_settle(int band) const;
  // A settle takes over its guess's rows near the next band itself and
  // leaves the others to be copied into the map by any thread, one band's
  // at a time: true if this made one. (A later settle that reaches those
  // rows makes or awaits their copy first.)
  bool take_over_rows_left();
  // The same for the rows the settle of `band` left, if it left any that
  // no one has copied yet.
  bool take_over_rows_left(int band);
  // Makes or awaits every copy left; after it the map is final.
  void take_over_all_rows_left();
  // The words of the storage that band's copy occupies, [*first, *end): its
  // guess writes no other word.
  void storage_of(int band, std::size_t* first, std::size_t* end) const;

 private:
  struct Band;
  // What the storage holds: the maps of bits to visit and to read two
  // pixels out, then per band the three maps of bits of its copy, the kept
  // starts' edge bits, the flags, the marks and the kept starts' marks; a
  // band's copy has at most its rows and overhead_rows more.
  struct Layout {
    ThinningBands shape;
    int bands = 0;
    std::ptrdiff_t overhead_rows = 0, state_rows = 0;
    std::size_t real_scan_words = 0;
  };
  static Layout layout_of(int x_size, int y_size, ThinningBands shape);
  static std::size_t band_words(int x_size, const Layout& l, std::ptrdiff_t copy_rows);
  // Sets up the bands [from[b], from[b + 1]) and their storage.
  void place_bands(const int* from);
  void guess_copy(Band& band);
  int start_first_row(const Band& band, int row) const;
  void visit_all_edges_of_stale(int row);
  bool map_matches_kept_start(const Band& band, int k, int kept, int first, int end) const;
  void copy_guessed_rows(const Band& band, int first, int end);
  // Makes or awaits the copies left of the bands before `band` that reach
  // below row `row`.
  void take_over_rows_below(int band, int row);

  const int* response_;
  unsigned char* marks_;
  int x_size_, y_size_;
  PixelBits edges_;
  Layout layout_;
  int bands_ = 0;
  std::unique_ptr<Band[]> bands_storage_;
  std::uint64_t* storage_ = nullptr;
  std::uint64_t* pending_ = nullptr;    // the real scan's bits to visit
  std::uint64_t* reads_out_ = nullptr;  // and to read two pixels out
  std::unique_ptr<bool[]> stale_;       // per row: pending_ not set up
  bool ready_ = false;
};

}  // namespace drovel

#endif
