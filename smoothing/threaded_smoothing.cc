// The stack and volume smoothing on a team of threads: the border copies
// and the rows of the enlarged copies are shared out among them, each pixel
// is computed exactly as by the single-threaded routines, and the host
// hears the same progress reports, in the same order, from the calling
// thread.
#include "smoothing/threaded_smoothing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "common/stop_polls.h"
#include "common/thread_team.h"
#include "drovel.h"
#include "smoothing/mirror_border.h"

namespace drovel {
namespace {

// Rows per unit of work: several units per thread keep the team busy to the
// end of a slice.
std::int64_t band_rows(int rows, int threads) {
  // The floor of 1 matters because the callers divide by the band. 1000 rows on 8 threads give
  // 1000 / 32 = 31 rows a band, while 10 rows on 4 threads give 10 / 16 = 0, raised to 1.
  return std::max<std::int64_t>(1, rows / (4 * static_cast<std::int64_t>(threads)));
}

// Number of weights in the window plus 1, as the cost of one pixel for resolve_thread_count. The
// flat 3x3 block gives 1 + 9 = 10. It is a double so that multiplying it by the image sizes cannot
// overflow an integer.
double window_terms(const Window& window) {
  double n = 1;
  for (int r = 0; r < window.row_count; ++r) n += window.rows[r].length;
  return n;
}

// The most window terms a unit of work holds, about a millisecond in the
// plain loop when the window fits the caches, so that a stop is heard soon
// after it is asked for however large the window (a window far larger than
// the caches runs several times slower per term).
constexpr double kUnitTerms = 1 << 22;

// How the rows of a slice are cut into units: whole rows in bands, or,
// where one row is more than a unit's work, each row in pieces.
struct RowUnits {
  std::int64_t rows = 1;  // per unit
  int pieces = 1;         // per row
  int piece_width = 0;
  std::int64_t per_slice = 0;

  RowUnits(int x_size, int y_size, double terms, std::int64_t band) {
    const double row_terms = static_cast<double>(x_size) * terms;
    if (row_terms <= kUnitTerms) {
      rows = std::max<std::int64_t>(
          1, std::min<std::int64_t>(band, static_cast<std::int64_t>(kUnitTerms / row_terms)));
      piece_width = x_size;
    } else {
      // As many pixels a piece as fit a unit, at least one.
      piece_width = static_cast<int>(std::max(1.0, std::floor(kUnitTerms / terms)));
      pieces = (x_size + piece_width - 1) / piece_width;
    }
    per_slice = (y_size + rows - 1) / rows * pieces;
  }

  // Smooths unit u of a slice: its rows, or its piece of a row. With
  // `between`, asked after each row whether to go on.
  template <class Sample>
  void smooth(std::int64_t u, int x_size, int y_size, const RowPlan& plan, const Sample* centre,
              std::ptrdiff_t row_stride, bool exclude_centre, Sample* out,
              FunctionRef<bool()> between = nullptr) const {
    const std::int64_t first = u / pieces * rows;
    const std::int64_t end = std::min<std::int64_t>(y_size, first + rows);
    const int x0 = static_cast<int>(u % pieces) * piece_width;
    const int width = std::min(piece_width, x_size - x0);
    for (std::int64_t y = first; y < end; ++y) {
      smooth_row(plan, centre + y * row_stride + x0, width, exclude_centre, out + y * x_size + x0);
      if (between && !between()) return;
    }
  }
};

// Rows of an enlarged copy's interior back into the image.
template <class Sample>
void restore_rows(const Sample* from, std::ptrdiff_t row_stride, int x_size, std::int64_t rows,
                  Sample* image) {
  for (std::int64_t y = 0; y < rows; ++y)
    std::memcpy(image + y * x_size, from + y * row_stride,
                static_cast<std::size_t>(x_size) * sizeof(Sample));
}

// The most bytes a unit of the border copy writes: a few hundred
// microseconds of copying, so that a stop is still heard soon after it is
// asked for.
constexpr std::size_t kMirrorUnitBytes = std::size_t{1} << 20;
// And at least this many where the plane has them: smaller units cost more
// in handing out than the copying they share.
constexpr std::size_t kLeastMirrorUnitBytes = std::size_t{64} << 10;

// How the rows of one enlarged plane are cut into units of the border
// copy: at least `pieces` of them where there are rows enough, each at most
// kMirrorUnitBytes.
struct MirrorUnits {
  std::int64_t total_rows;
  std::int64_t rows = 1;  // enlarged rows per unit
  std::int64_t per_plane = 1;

  MirrorUnits(std::int64_t enlarged_rows, std::size_t row_bytes, int pieces)
      : total_rows(enlarged_rows) {
    const std::int64_t most =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(kMirrorUnitBytes / row_bytes));
    const std::int64_t least = static_cast<std::int64_t>(kLeastMirrorUnitBytes / row_bytes);
    const std::int64_t by_pieces = (enlarged_rows + pieces - 1) / std::max(1, pieces);
    rows = std::max<std::int64_t>(1, std::min(most, std::max(least, by_pieces)));
    per_plane = (enlarged_rows + rows - 1) / rows;
  }

  template <class Sample>
  void copy(std::int64_t u, const Sample* plane, int x_size, int y_size, int border,
            Sample* enlarged) const {
    const std::int64_t first = u * rows;
    mirror_plane_rows(plane, x_size, y_size, border, enlarged, first,
                      std::min(total_rows, first + rows));
  }
};

// A slice of less work than this (a few tenths of a millisecond of one
// core) costs more shared out in bands than the threads left idle while the
// last slices of a stack run alone.
constexpr double kSmallSliceTerms = 1 << 20;

// How long a unit watches for another thread's copy of a band before it
// yields: about the time a small band takes to copy, less than a yield.
constexpr int kCopyWatchSpins = 1 << 12;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A slice's border copy in bands of the image's rows: band k writes every
// row of the enlarged copy whose source row, mirrored, lies in its rows.
// The units that smooth a band's rows copy it themselves (and the bands
// their window reads, where no other thread has yet), so that its rows are
// read from the caches of the core that copied them, and a band's rows of
// the image are overwritten only after their own copy: in place, with no
// wait for the rest of the slice.
struct CopyBands {
  std::int64_t rows;  // image rows per band
  std::int64_t count;
  int height, border;

  CopyBands(std::int64_t band_rows, int y_size, int b)
      : rows(band_rows), count((y_size + band_rows - 1) / band_rows), height(y_size), border(b) {}

  std::int64_t of(std::int64_t row) const { return row / rows; }

  // The bands whose rows the window of image rows first .. end - 1 reads:
  // the sources of enlarged rows first .. end - 1 + 2 border, which form
  // one run of rows (consecutive rows mirror to rows at most one apart).
  void read_by(std::int64_t first, std::int64_t end, std::int64_t* lo, std::int64_t* hi) const {
    const std::int64_t a = first - border, c = end + border;
    std::int64_t least = a, most = c - 1;
    if (a < 0 || c > height) {
      if (c - a >= 2 * static_cast<std::int64_t>(height)) {
        least = 0;
        most = height - 1;
      } else {
        least = height;
        most = -1;
        for (std::int64_t t = a; t < c; ++t) {
          const std::int64_t m = mirror_index(t, height);
          least = std::min(least, m);
          most = std::max(most, m);
        }
      }
    }
    *lo = of(least);
    *hi = of(most);
  }

  template <class Sample>
  void copy(std::int64_t k, const Sample* plane, int x_size, Sample* enlarged) const {
    const std::int64_t first = k * rows, end = std::min<std::int64_t>(height, first + rows);
    const std::int64_t b = border;
    mirror_plane_rows(plane, x_size, height, border, enlarged, first + b, end + b);
    // Border rows come from the first and last rows only, unless the
    // border is deeper than the image.
    if (first >= b && end <= height - b) return;
    const std::int64_t enlarged_rows = height + 2 * b;
    for (std::int64_t e = 0; e < enlarged_rows; e = e + 1 == b ? height + b : e + 1) {
      const std::int64_t source = mirror_index(e - b, height);
      if (source >= first && source < end)
        mirror_plane_rows(plane, x_size, height, border, enlarged, e, e + 1);
    }
  }
};

// A stack smoothed on several threads has one enlarged copy per slice in
// flight; the copies beyond the prepared one take at most this many bytes,
// or a quarter of the stack's, whichever is more: memory against slices
// smoothed side by side (with one copy, the slices run one at a time).
constexpr std::size_t kExtraCopiesBytes = std::size_t{64} << 20;
// And at most this many copies: a few beyond the slices the threads work on.
constexpr int kMostCopies = 64;
// Copies enough for the slices the threads finish in this much work of one
// thread (a few milliseconds), which the calling thread may be held up for
// before reporting: memory against threads waiting for a copy.
constexpr double kCallerStallTerms = 1 << 24;

}  // namespace

// The stack runs as one job whose units are the rows of each slice in turn,
// in bands (or whole slices, with slices enough to go round). A unit first
// makes the border copy of its band and of the bands its window reads
// (CopyBands), a band's copy waiting for the slice that used its storage
// before to be reported; nothing else waits: the threads run on from slice
// to slice. The calling thread reports each slice once its rows are done,
// in order; a stop puts back every band of a slice not yet reported from
// its copy, which is kept until the report.
template <class Sample>
bool smooth_stack_threaded(BasicSliceSmoothing<Sample>& s, const Progress& progress, Sample* image,
                           int z_size, const unsigned char* lut, bool exclude_centre, int threads) {
  const int x_size = s.x_size, y_size = s.y_size;
  if (x_size <= 0 || y_size <= 0) {
    for (int i = 0; i < z_size; ++i)
      if (!progress.report(i, z_size)) return false;
    return true;
  }
  const double terms = window_terms(s.window.window);
  const double slice_work = static_cast<double>(x_size) * y_size * terms;
  const int team_size = resolve_thread_count(threads, slice_work * std::max(1, z_size));
  ThreadTeam team(team_size);
  StopPolls stop(progress);
  auto go_on = [&] { return stop.go_on(); };
  RowPlan plan;
  plan.go_on = go_on;
  plan_rows_for(&plan, s.window.window, lut, image);
  if (plan.stopped) return false;  // no slice touched yet
  if (z_size <= 0) return true;
  const std::ptrdiff_t b = s.border;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(x_size) + 2 * b;
  const std::int64_t enlarged_rows = static_cast<std::int64_t>(y_size) + 2 * b;
  const std::ptrdiff_t slice_pixels = static_cast<std::ptrdiff_t>(x_size) * y_size;
  // Whole slices to threads where there are slices enough to go round
  // twice, or once for small slices, else each slice shared out too.
  const int threads_per_slice = std::max(1, team_size / z_size);
  const bool whole_slices =
      z_size >= 2 * team_size || (z_size >= team_size && slice_work < kSmallSliceTerms);
  const RowUnits units(x_size, y_size, terms,
                       whole_slices ? y_size : band_rows(y_size, threads_per_slice));
  const std::int64_t rows_per_slice = units.per_slice;

  // The copies: the prepared one, and more where several threads can use them.
  const std::size_t copy_samples =
      static_cast<std::size_t>(stride * enlarged_rows) + kEnlargedSlack;
  int copies = 1;
  if (team_size > 1 && z_size > 1) {
    // The slices the threads work on, and those they finish while the
    // calling thread, busy with a unit of its own or held up by the
    // system, has yet to report them.
    const std::int64_t in_flight =
        3 + 2 * ((team_size + rows_per_slice - 1) / rows_per_slice) +
        static_cast<std::int64_t>(std::ceil(team_size * kCallerStallTerms / slice_work));
    const std::size_t stack_bytes =
        static_cast<std::size_t>(slice_pixels) * static_cast<std::size_t>(z_size) * sizeof(Sample);
    const std::size_t budget = std::max(kExtraCopiesBytes, stack_bytes / 4);
    const std::int64_t affordable =
        1 + static_cast<std::int64_t>(budget / (copy_samples * sizeof(Sample)));
    copies = static_cast<int>(
        std::min<std::int64_t>({z_size, in_flight, affordable, std::int64_t{kMostCopies}}));
  }
  ScratchArray<Sample> owned[kMostCopies];
  Sample* buffer[kMostCopies] = {s.enlarged.get()};
  for (int k = 1; k < copies; ++k) {
    owned[k] = take_scratch_array<Sample>(copy_samples);
    if (!owned[k]) {  // fewer slices side by side
      copies = k;
      break;
    }
    std::memset(owned[k].get() + copy_samples - kEnlargedSlack, 0, kEnlargedSlack * sizeof(Sample));
    buffer[k] = owned[k].get();
  }
  // The copies' bands: of whole units, and of kLeastMirrorUnitBytes at
  // least (smaller ones cost more in handing out and waiting than they
  // share).
  const std::int64_t least_rows = static_cast<std::int64_t>(
      kLeastMirrorUnitBytes / (static_cast<std::size_t>(stride) * sizeof(Sample)));
  std::int64_t band_rows_of_copy =
      units.rows * std::max<std::int64_t>(1, (least_rows + units.rows - 1) / units.rows);
  // Per copy and band: 2 (i + 1) once slice i's copy of the band is under
  // way, 2 (i + 1) + 1 once it is whole. Without room for them, one copy,
  // made whole by the first unit of each slice.
  int ring = copies;
  const std::size_t state_count =
      static_cast<std::size_t>(ring) *
      static_cast<std::size_t>((y_size + band_rows_of_copy - 1) / band_rows_of_copy);
  std::unique_ptr<std::atomic<std::int64_t>[]> states(
      new (std::nothrow) std::atomic<std::int64_t>[state_count]);
  std::atomic<std::int64_t> lone_state{0};
  if (!states) {
    ring = 1;
    band_rows_of_copy = y_size;
  }
  const CopyBands bands(band_rows_of_copy, y_size, s.border);
  std::atomic<std::int64_t>* const state = states ? states.get() : &lone_state;
  for (std::int64_t k = 0; k < ring * bands.count; ++k) state[k].store(0, std::memory_order_relaxed);

  // Per copy, counted over every slice it has held: the units of rows done.
  std::atomic<std::int64_t> smoothed[kMostCopies];
  for (int k = 0; k < ring; ++k) smoothed[k].store(0, std::memory_order_relaxed);
  auto rows_whole = [&](int i) {
    return smoothed[i % ring].load(std::memory_order_acquire) >= rows_per_slice * (i / ring + 1);
  };
  std::atomic<int> released{0};  // slices reported: their copies may take later slices
  std::atomic<bool> stopped{false};
  int reported = 0;  // the calling thread's
  const std::thread::id caller = std::this_thread::get_id();

  // On the calling thread: reports the slices whose rows are done, in
  // order; false once stopped.
  auto report_done = [&] {
    if (stopped.load(std::memory_order_relaxed)) return false;
    while (reported < z_size && rows_whole(reported)) {
      const bool on = progress.report(reported, z_size);
      ++reported;
      released.store(reported, std::memory_order_release);
      if (!on) {
        stopped.store(true, std::memory_order_relaxed);
        return false;
      }
    }
    return true;
  };
  // The same, and hears a stop.
  auto poll = [&] {
    if (!report_done()) return false;
    if (!stop.go_on()) {
      stopped.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  };
  // Waits for `ready`, polling while on the calling thread (whose reports a
  // copy may wait on); false once stopped.
  auto await = [&](const auto& ready) {
    if (ready()) return true;
    const bool on_caller = std::this_thread::get_id() == caller;
    while (!ready()) {
      if (stopped.load(std::memory_order_relaxed)) return false;
      if (on_caller) poll();
      std::this_thread::yield();
    }
    return true;
  };
  // Makes band k of slice i's copy, unless another thread has begun it;
  // for a slice whose storage is free.
  auto try_copy = [&](int i, std::int64_t k) {
    std::atomic<std::int64_t>& band = state[(i % ring) * bands.count + k];
    const std::int64_t begun = 2 * (static_cast<std::int64_t>(i) + 1);
    std::int64_t seen = band.load(std::memory_order_acquire);
    if (seen >= begun || !band.compare_exchange_strong(seen, begun, std::memory_order_acq_rel))
      return;
    bands.copy(k, image + slice_pixels * i, x_size, buffer[i % ring]);
    band.store(begun + 1, std::memory_order_release);
  };
  // Band k of slice i's copy whole: made here unless another thread has
  // begun it, which then finishes it without waiting; false once stopped.
  auto copy_band = [&](int i, std::int64_t k) {
    std::atomic<std::int64_t>& band = state[(i % ring) * bands.count + k];
    const std::int64_t whole = 2 * (static_cast<std::int64_t>(i) + 1) + 1;
    auto is_whole = [&] { return band.load(std::memory_order_acquire) == whole; };
    if (is_whole()) return true;
    if (band.load(std::memory_order_acquire) < whole - 1) {
      if (!await([&] { return released.load(std::memory_order_acquire) > i - ring; }))
        return false;
      try_copy(i, k);
      if (is_whole()) return true;
    }
    // Another thread makes it: meanwhile, where a band serves several
    // units (whose threads would otherwise wait for one to copy it), the
    // slice's later bands that no one has begun; then a short watch (a band
    // is quick to copy) before the yields.
    if (bands.rows > units.rows)
      for (std::int64_t other = k + 1; other < bands.count && !is_whole(); ++other)
        try_copy(i, other);
    for (int spin = 0; spin < kCopyWatchSpins && !is_whole(); ++spin) spin_pause();
    return await(is_whole);
  };
  auto work = [&](std::int64_t u) {
    if (stopped.load(std::memory_order_relaxed)) return;
    const int i = static_cast<int>(u / rows_per_slice);
    const std::int64_t index = u % rows_per_slice;
    const std::int64_t first = index / units.pieces * units.rows;
    const std::int64_t own = bands.of(first);
    std::int64_t lo = 0, hi = 0;
    bands.read_by(first, std::min<std::int64_t>(y_size, first + units.rows), &lo, &hi);
    if (!copy_band(i, own)) return;
    for (std::int64_t k = lo; k <= hi; ++k)
      if (k != own && !copy_band(i, k)) return;
    // The calling thread reports between rows too: the threads' copies
    // wait on its reports.
    const bool on_caller = ring > 1 && std::this_thread::get_id() == caller;
    units.smooth(index, x_size, y_size, plan, buffer[i % ring] + b * stride + b, stride,
                 exclude_centre, image + slice_pixels * i,
                 on_caller ? FunctionRef<bool()>(report_done) : FunctionRef<bool()>(nullptr));
    smoothed[i % ring].fetch_add(1, std::memory_order_release);
  };
  team.run_polling_to_end(static_cast<std::int64_t>(z_size) * rows_per_slice, work, poll);
  // The reports the last units left to make (every slice is done).
  while (!stopped.load(std::memory_order_relaxed) && reported < z_size)
    if (!progress.report(reported++, z_size)) stopped.store(true, std::memory_order_relaxed);
  if (!stopped.load(std::memory_order_relaxed)) return true;
  // Asked to stop: the bands of the slices not reported go back as their
  // copies hold them (only a band whose copy is whole has rows written;
  // no later slice has begun its copy).
  for (int i = reported; i < z_size && i < reported + ring; ++i) {
    const std::int64_t whole = 2 * (static_cast<std::int64_t>(i) + 1) + 1;
    for (std::int64_t k = 0; k < bands.count; ++k) {
      if (state[(i % ring) * bands.count + k].load(std::memory_order_acquire) != whole) continue;
      const std::int64_t first = k * bands.rows;
      restore_rows(buffer[i % ring] + (first + b) * stride + b, stride, x_size,
                   std::min<std::int64_t>(bands.rows, y_size - first),
                   image + slice_pixels * i + first * x_size);
    }
  }
  return false;
}

template <class Sample>
bool smooth_volume_threaded(BasicVolumeSmoothing<Sample>& s, const Progress& progress,
                            Sample* image, const unsigned char* lut, bool exclude_centre,
                            int threads) {
  const int x_size = s.x_size, y_size = s.y_size, z_size = s.z_size;
  const int enlarged_depth = z_size + 2 * s.border;
  // Report k (k = 0 .. z_size - 1) stands before slice k: it is due once
  // slices 0 .. k - 1 are done. The flat path counts from 1.
  int reported = 0;
  auto report_up_to = [&](int complete) {
    for (; reported < z_size && reported <= complete; ++reported) {
      if (!progress.report(s.flat ? reported + 1 : reported, enlarged_depth)) return false;
    }
    return true;
  };
  if (x_size <= 0 || y_size <= 0 || z_size <= 0) return report_up_to(z_size);
  const double terms = window_terms(s.window.window);
  const double work = static_cast<double>(x_size) * y_size * z_size * terms;
  const int team_size = resolve_thread_count(threads, work);
  ThreadTeam team(team_size);
  StopPolls stop(progress);
  auto go_on = [&] { return stop.go_on(); };
  RowPlan plan;
  plan.go_on = go_on;
  plan_rows_for(&plan, s.window.window, lut, image);
  if (plan.stopped) return false;  // the volume not touched yet
  const std::ptrdiff_t b = s.border;
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(x_size) + 2 * b;
  const std::ptrdiff_t plane = row * (static_cast<std::ptrdiff_t>(y_size) + 2 * b);
  const std::ptrdiff_t image_plane = static_cast<std::ptrdiff_t>(x_size) * y_size;
  std::atomic<std::int64_t>* done = s.bands_done.get();

  // The border copy on the team: first the planes of the volume, then the
  // border planes, each a copy of the enlarged plane it mirrors once that
  // is whole.
  const MirrorUnits mirror(static_cast<std::int64_t>(y_size) + 2 * b,
                           static_cast<std::size_t>(row) * sizeof(Sample),
                           std::max(1, team_size / enlarged_depth));
  const std::int64_t per_plane = mirror.per_plane;
  const std::size_t piece_bytes = static_cast<std::size_t>(mirror.rows * row) * sizeof(Sample);
  for (int z = 0; z < z_size; ++z) done[z].store(0, std::memory_order_relaxed);
  Sample* enlarged = s.enlarged.get();
  const bool copied = team.run(
      static_cast<std::int64_t>(enlarged_depth) * per_plane,
      [&](std::int64_t u) {
        const std::int64_t p = u / per_plane, piece = u % per_plane;
        if (p < z_size) {
          mirror.copy(piece, image + p * image_plane, x_size, y_size, s.border,
                      enlarged + (p + b) * plane);
          done[p].fetch_add(1, std::memory_order_release);
          return;
        }
        // Border plane k (0 .. 2b - 1): b - 1 - k before the volume, or
        // after it.
        const std::int64_t k = p - z_size;
        const std::int64_t at = k < b ? b - 1 - k : b + z_size + (k - b);
        const std::int64_t from = mirror_index(at - b, z_size);
        while (done[from].load(std::memory_order_acquire) < per_plane) std::this_thread::yield();
        const std::ptrdiff_t offset = piece * mirror.rows * row;
        const std::size_t bytes =
            std::min(piece_bytes, static_cast<std::size_t>(plane - offset) * sizeof(Sample));
        std::memcpy(enlarged + at * plane + offset, enlarged + (b + from) * plane + offset, bytes);
      },
      go_on);
  if (!copied) return false;  // the volume not touched yet

  const RowUnits units(x_size, y_size, terms,
                       band_rows(y_size, std::max(1, team_size / std::max(1, z_size))));
  const std::int64_t per_slice = units.per_slice;
  for (int z = 0; z < z_size; ++z) done[z].store(0, std::memory_order_relaxed);
  int complete = 0;  // leading slices that are done
  auto poll = [&] {
    while (complete < z_size && done[complete].load(std::memory_order_acquire) == per_slice)
      ++complete;
    return report_up_to(complete) && stop.go_on();
  };
  const bool finished =
      poll() &&
      team.run(
          static_cast<std::int64_t>(z_size) * per_slice,
          [&](std::int64_t unit) {
            const std::int64_t z = unit / per_slice;
            const Sample* centre_slice = enlarged + (z + b) * plane + b * row + b;
            units.smooth(unit % per_slice, x_size, y_size, plan, centre_slice, row,
                         exclude_centre, image + z * image_plane);
            done[z].fetch_add(1, std::memory_order_acq_rel);
          },
          poll) &&
      poll();
  if (!finished) {
    // Asked to stop: the enlarged copy still holds every voxel as it was.
    const Sample* from = enlarged + b * plane + b * row + b;
    for (std::int64_t z = 0; z < z_size; ++z)
      restore_rows(from + z * plane, row, x_size, y_size, image + z * image_plane);
  }
  return finished;
}

// The templates are defined in this source file, so other sources can link only against the sample
// types instantiated here.
template bool smooth_stack_threaded(SliceSmoothing&, const Progress&, unsigned char*, int,
                                    const unsigned char*, bool, int);
template bool smooth_stack_threaded(SliceSmoothingU16&, const Progress&, std::uint16_t*, int,
                                    const unsigned char*, bool, int);
template bool smooth_volume_threaded(VolumeSmoothing&, const Progress&, unsigned char*,
                                     const unsigned char*, bool, int);
template bool smooth_volume_threaded(VolumeSmoothingU16&, const Progress&, std::uint16_t*,
                                     const unsigned char*, bool, int);

}  // namespace drovel
