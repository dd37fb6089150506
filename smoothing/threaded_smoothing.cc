// Threaded twins of the stack and volume smoothing: the rows of the one
// enlarged copy are shared out among a team of threads, each pixel is
// computed exactly as by the single-threaded routines, and the host hears
// the same progress reports, in the same order, from the calling thread.
#include "smoothing/threaded_smoothing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "common/stop_polls.h"
#include "common/thread_team.h"
#include "drovel.h"
#include "smoothing/mirror_border.h"

namespace drovel {
namespace {

// Rows per unit of work: several units per thread keep the team busy to the
// end of a slice.
std::int64_t band_rows(int rows, int threads) {
  return std::max<std::int64_t>(1, rows / (4 * static_cast<std::int64_t>(threads)));
}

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

  // Smooths unit u of a slice: its rows, or its piece of a row.
  template <class Sample>
  void smooth(std::int64_t u, int x_size, int y_size, const RowPlan& plan, const Sample* centre,
              std::ptrdiff_t row_stride, bool exclude_centre, Sample* out) const {
    const std::int64_t first = u / pieces * rows;
    const std::int64_t end = std::min<std::int64_t>(y_size, first + rows);
    const int x0 = static_cast<int>(u % pieces) * piece_width;
    const int width = std::min(piece_width, x_size - x0);
    for (std::int64_t y = first; y < end; ++y) {
      smooth_row(plan, centre + y * row_stride + x0, width, exclude_centre, out + y * x_size + x0);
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

}  // namespace

template <class Sample>
bool smooth_stack_threaded(BasicSliceSmoothing<Sample>& s, const Progress& progress, Sample* image,
                           int z_size, const unsigned char* lut, bool exclude_centre, int threads) {
  const int x_size = s.x_size, y_size = s.y_size;
  const bool empty = x_size <= 0 || y_size <= 0;
  const double terms = empty ? 0 : window_terms(s.window.window);
  const double work = empty ? 0 : static_cast<double>(x_size) * y_size * terms;
  const int team_size = resolve_thread_count(threads, work);
  ThreadTeam team(team_size);
  StopPolls stop(progress);
  auto go_on = [&] { return stop.go_on(); };
  RowPlan plan;
  plan.go_on = go_on;
  if (!empty) plan_rows_for(&plan, s.window.window, lut, image);
  if (plan.stopped) return false;  // no slice touched yet
  const std::ptrdiff_t b = s.border;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(x_size) + 2 * b;
  const std::ptrdiff_t slice_pixels = static_cast<std::ptrdiff_t>(x_size) * y_size;
  const RowUnits units(x_size, y_size, terms, empty ? 1 : band_rows(y_size, team_size));
  for (int i = 0; i < z_size; ++i) {
    Sample* slice = image + slice_pixels * i;
    if (!empty) {
      mirror_plane(slice, x_size, y_size, s.border, s.enlarged.get());
      const Sample* centre = s.enlarged.get() + b * stride + b;
      const bool whole = team.run(
          units.per_slice,
          [&](std::int64_t u) {
            units.smooth(u, x_size, y_size, plan, centre, stride, exclude_centre, slice);
          },
          [&] { return stop.go_on(); });
      if (!whole) {
        // Stopped within the slice: it is put back as the copy holds it.
        restore_rows(centre, stride, x_size, y_size, slice);
        return false;
      }
    }
    if (!progress.report(i, z_size)) return false;
  }
  return true;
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
  mirror_volume(image, x_size, y_size, z_size, s.border, s.enlarged.get());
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
  const RowUnits units(x_size, y_size, terms,
                       band_rows(y_size, std::max(1, team_size / std::max(1, z_size))));
  const std::int64_t per_slice = units.per_slice;
  std::atomic<std::int64_t>* done = s.bands_done.get();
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
            const Sample* centre_slice = s.enlarged.get() + (z + b) * plane + b * row + b;
            units.smooth(unit % per_slice, x_size, y_size, plan, centre_slice, row,
                         exclude_centre, image + z * y_size * x_size);
            done[z].fetch_add(1, std::memory_order_acq_rel);
          },
          poll) &&
      poll();
  if (!finished) {
    // Asked to stop: the enlarged copy still holds every voxel as it was.
    const Sample* from = s.enlarged.get() + b * plane + b * row + b;
    for (std::int64_t z = 0; z < z_size; ++z)
      restore_rows(from + z * plane, row, x_size, y_size, image + z * y_size * x_size);
  }
  return finished;
}

template bool smooth_stack_threaded(SliceSmoothing&, const Progress&, unsigned char*, int,
                                    const unsigned char*, bool, int);
template bool smooth_stack_threaded(SliceSmoothingU16&, const Progress&, std::uint16_t*, int,
                                    const unsigned char*, bool, int);
template bool smooth_volume_threaded(VolumeSmoothing&, const Progress&, unsigned char*,
                                     const unsigned char*, bool, int);
template bool smooth_volume_threaded(VolumeSmoothingU16&, const Progress&, std::uint16_t*,
                                     const unsigned char*, bool, int);

}  // namespace drovel
