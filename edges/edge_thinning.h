// The thinning scan, with a choice of how it finds the pixels to visit:
// every edge pixel the raster scan reaches, or only those whose
// neighbourhood has changed since their last visit. Both give the same map.
#ifndef DROVEL_EDGES_EDGE_THINNING_H
#define DROVEL_EDGES_EDGE_THINNING_H

#include <cstdint>

#include "common/function_ref.h"
#include "edges/pixel_bits.h"

namespace drovel {

// The scan leaves this many rows and columns at every border alone.
constexpr int kThinningMargin = 4;

// Called with a row count n: returns true once rows 0 .. n - 1 of the marks
// are final but for the thinning itself, or false to end the scan there,
// with the marks partly thinned.
using RowsReady = FunctionRef<bool(int)>;

enum class ThinningScan { kEveryEdgePixel, kChangedNeighbourhoods };

// Returns the scan it ran: the second needs three bits per pixel, and falls
// back to the first when they cannot be allocated.
// With `wait_for_rows`, the scan can run while the marks of later rows are
// still being written (by localisation on other threads): it waits for
// each row before it reads or writes there.
// With `edges`, the bits of the edge pixels (whose rows must be ready when
// wait_for_rows returns), the scan of changed neighbourhoods starts from
// them instead of the marks and keeps them up to date; the other scan
// leaves them as they were.
ThinningScan thin_marks(const int* response, unsigned char* marks, int x_size, int y_size,
                        ThinningScan scan, const RowsReady& wait_for_rows = nullptr,
                        const PixelBits* edges = nullptr);

// The scan over a stretch of rows, for thinning in bands: the maps from
// image row `first_row` on (the response, the marks, and rows of
// words_per_row words of bits per pixel: to visit, read two pixels out,
// and edge). A pixel whose bit to visit is clear must be one whose visit
// would change nothing, and then, unless its bit to read two pixels out is
// set, would change nothing whatever happens outside its neighbours. The
// scan keeps both true. With `written`, a byte per word of 64 marks (rows
// of words_per_row), the scan sets the byte of each word where it writes a
// mark. With `copied`, bytes of the same shape, the marks need hold only
// the words whose byte is set, among them every word with an edge pixel:
// before the scan first writes a mark in another word, it copies the word
// from `source` (rows from first_row on, as `marks`) and sets its byte.
struct ThinningWindow {
  const int* response;
  unsigned char* marks;
  std::uint64_t* pending;
  std::uint64_t* reads_out;
  std::uint64_t* edges;
  int first_row;
  unsigned char* written = nullptr;
  const unsigned char* source = nullptr;
  unsigned char* copied = nullptr;
  // The image row after the maps' last: the scan never writes there or
  // below (sanitizer builds check it).
  int end_row = 1 << 30;
};

enum class StretchEnd { kReached, kStopped };

struct StretchHooks {
  // Called each time the scan starts a row; returning true stops it there.
  FunctionRef<bool(int)> at_row_start = nullptr;
  // Called with the row a restart moves the scan to, before `lowest` cuts
  // it.
  FunctionRef<void(int)> on_restart = nullptr;
};

// Scans from the start of row `from` until the scan first starts row `to`
// (kReached) or a hook stops it (kStopped). A restart above row `lowest`
// goes to that row instead: then the scan is no longer the true one, which
// only the hook can tell.
StretchEnd scan_stretch(const ThinningWindow& window, int x_size, int from, int to, int lowest,
                        const StretchHooks& hooks);

}  // namespace drovel

#endif
