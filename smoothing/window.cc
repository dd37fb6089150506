// Building the smoothing windows: Gaussian masks, the flat blocks and the
// median neighbourhoods.
#include "smoothing/window.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/force_scalar.h"

namespace drovel {
namespace {

// Keeps 2r + 1, and every enlarged side of an int-sized image, countable.
constexpr float kMaxDoubledThreshold = 1 << 29;

// Builds the tables the smoothing loops walk: runs of weighted pixels around a centre, held as
// offsets into an enlarged copy, and the neighbour offsets for the median. The half-extents come
// from gaussian_half_extent and are checked together by window_fits; enlarged_bytes sizes the
// copy. The two builders then fill a WindowStorage from the copy's strides, so a window fits only
// a copy with those same strides.
const unsigned char kFlatWeights[3] = {1, 1, 1};

bool multiply(std::size_t a, std::size_t b, std::size_t* product) {
  return !__builtin_mul_overflow(a, b, product);
}

// window.neighbours points into the storage object itself, so the storage must stay where it is
// while its window is in use.
void set_neighbours(WindowStorage* s, bool planar, std::ptrdiff_t row, std::ptrdiff_t slice) {
  s->window.neighbour_count = neighbour_offsets(planar, row, slice, s->neighbours);
  s->window.neighbours = s->neighbours;
  s->window.scalar_only = scalar_forced();
}

}  // namespace

// The centre is skipped, and offsets needs room for 26 entries unless planar. With strides 16 and
// 256 the first 3D offset is -256 - 16 - 1 = -273.
int neighbour_offsets(bool planar, std::ptrdiff_t row_stride, std::ptrdiff_t slice_stride,
                      std::ptrdiff_t* offsets) {
  int count = 0;
  const int depth = planar ? 0 : 1;
  for (int dz = -depth; dz <= depth; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx != 0 || dy != 0 || dz != 0)
          offsets[count++] = dz * slice_stride + dy * row_stride + dx;
  return count;
}

bool gaussian_half_extent(float dt, int* r) {
  if (!(dt > 0.0f)) return false;  // also refuses NaN
  const float doubled = 2.0f * dt;
  // Checked before the cast, since converting a float too large for int is undefined; infinity is
  // refused here as well. A dt of 1.5 passes as 3 and gives a half-extent of 4.
  if (!(doubled < kMaxDoubledThreshold)) return false;
  *r = static_cast<int>(doubled) + 1;
  return true;
}

// Three extents of 644 give 1289^3 = 2141700569 entries, which fits; 645 gives 1291^3 =
// 2151685171, which is over INT_MAX.
bool window_fits(int rx, int ry, int rz) {
  const std::size_t nx = 2 * static_cast<std::size_t>(rx) + 1;
  const std::size_t ny = 2 * static_cast<std::size_t>(ry) + 1;
  const std::size_t nz = 2 * static_cast<std::size_t>(rz) + 1;
  std::size_t entries = 0;
  return multiply(nx, ny, &entries) && multiply(entries, nz, &entries) &&
         entries <= static_cast<std::size_t>(INT_MAX);
}

// Computes exponentials only where a, b and c are all at most 0 and mirrors the rest, which relies
// on rows being made in ascending c, then b. s->window is filled only at the end, so after a false
// return it must not be used.
bool build_gaussian_window(WindowStorage* s, int rx, int ry, int rz, float dt_x, float dt_y,
                           float dt_z, std::ptrdiff_t row_stride, std::ptrdiff_t slice_stride,
                           std::int64_t median_limit, Shortage* shortage,
                           FunctionRef<bool()> go_on, bool* stopped) {
  const std::size_t nx = 2 * static_cast<std::size_t>(rx) + 1;
  const std::size_t ny = 2 * static_cast<std::size_t>(ry) + 1;
  const std::size_t nz = 2 * static_cast<std::size_t>(rz) + 1;
  std::size_t row_count = 0, mask_bytes = 0;
  if (!multiply(ny, nz, &row_count) || !multiply(row_count, nx, &mask_bytes) ||
      row_count > PTRDIFF_MAX / sizeof(WindowRow)) {
    *shortage = {"smoothing mask", 0};
    return false;
  }
  s->mask.reset(new (std::nothrow) unsigned char[mask_bytes]);
  if (!s->mask) {
    *shortage = {"smoothing mask", mask_bytes};
    return false;
  }
  s->rows.reset(new (std::nothrow) WindowRow[row_count]);
  if (!s->rows) {
    *shortage = {"smoothing mask rows", row_count * sizeof(WindowRow)};
    return false;
  }

  // Each 2 dt^2 is rounded to single precision; the rest is in double.
  const double sx = 2.0f * dt_x * dt_x;
  const double sy = 2.0f * dt_y * dt_y;
  const double sz = 2.0f * dt_z * dt_z;
  unsigned char* byte = s->mask.get();
  int rows_used = 0;
  for (std::ptrdiff_t c = -rz; c <= rz; ++c) {
    for (std::ptrdiff_t b = -ry; b <= ry; ++b) {
      unsigned char* row_start = byte;
      if (b > 0 || c > 0) {
        // The weights of (b, c) are those of (b, -c) or (-b, c), already
        // made: the exponent is a sum of the same squares.
        const std::ptrdiff_t mirror = c > 0 ? (rz - c) * static_cast<std::ptrdiff_t>(ny) + (b + ry)
                                            : (c + rz) * static_cast<std::ptrdiff_t>(ny) + (ry - b);
        // With ry = rz = 1, row (b 1, c 0) copies row 3, which is (b -1, c 0). The source always
        // lies earlier in the mask, so the ranges never overlap.
        std::memcpy(row_start, s->mask.get() + mirror * static_cast<std::ptrdiff_t>(nx), nx);
        byte += nx;
      } else {
        for (std::ptrdiff_t a = -rx; a <= 0; ++a) {
          const double da = static_cast<double>(a), db = static_cast<double>(b),
                       dc = static_cast<double>(c);
          // In 2D the z term is left out, so a dt_z of 0 cannot bring in 0 / 0. Along x with dt_x
          // = 1, the weights for a = -3 to 0 are 1, 13, 60 and 100.
          const double exponent =
              rz == 0 ? da * da / sx + db * db / sy : da * da / sx + db * db / sy + dc * dc / sz;
          *byte++ = static_cast<unsigned char>(static_cast<int>(100.0 * std::exp(-exponent)));
        }
        for (std::ptrdiff_t a = 1; a <= rx; ++a) *byte++ = row_start[rx - a];
      }
      // Copied rows too: each may fault in fresh pages of a large mask.
      if (go_on && !go_on()) {
        if (stopped != nullptr) *stopped = true;
        return false;
      }
      // The weights fall with |a|, so the nonzero ones form one run.
      std::ptrdiff_t first = 0, last = static_cast<std::ptrdiff_t>(nx) - 1;
      while (first <= last && row_start[first] == 0) ++first;
      while (last >= first && row_start[last] == 0) --last;
      // Corner rows can vanish whole: with every dt 1, b = c = 3 gives 100 exp(-9), which
      // truncates to 0 even at a = 0.
      if (first > last) continue;
      // The weights point into s->mask, which must live as long as the rows. With rx = 3 and first
      // = 1 the run starts at dx = -2 and has 5 entries.
      s->rows[rows_used++] = {c * slice_stride + b * row_stride + (first - rx), row_start + first,
                              static_cast<int>(last - first + 1)};
    }
  }
  s->window.rows = s->rows.get();
  s->window.row_count = rows_used;
  s->window.centre_weight = 10000;
  s->window.median_limit = median_limit;
  set_neighbours(s, rz == 0, row_stride, slice_stride);
  return true;
}

bool build_flat_window(WindowStorage* s, bool planar, std::ptrdiff_t row_stride,
                       std::ptrdiff_t slice_stride, std::int64_t median_limit, Shortage* shortage) {
  const int depth = planar ? 0 : 1;
  // Flat rows all share the static kFlatWeights, so a mask left from an earlier Gaussian window
  // can go.
  s->mask.reset();
  s->rows.reset(new (std::nothrow) WindowRow[9]);
  if (!s->rows) {
    *shortage = {"smoothing mask rows", 9 * sizeof(WindowRow)};
    return false;
  }
  int count = 0;
  for (int dz = -depth; dz <= depth; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      s->rows[count++] = {dz * slice_stride + dy * row_stride - 1, kFlatWeights, 3};
  s->window.rows = s->rows.get();
  s->window.row_count = count;
  s->window.centre_weight = 100;
  s->window.median_limit = median_limit;
  set_neighbours(s, planar, row_stride, slice_stride);
  return true;
}

bool enlarged_bytes(const int* sides, int count, int border, std::size_t* bytes) {
  std::size_t total = 1;
  for (int i = 0; i < count; ++i) {
    // Widened before adding, so that a side near INT_MAX is refused rather than overflowing. Sides
    // 100 and 50 with border 3 give 106 * 56 = 5936.
    const long long side = sides[i] + 2LL * border;
    if (side > INT_MAX || side < 0) return false;
    if (!multiply(total, static_cast<std::size_t>(side), &total)) return false;
  }
  if (total > static_cast<std::size_t>(PTRDIFF_MAX)) return false;
  *bytes = total;
  return true;
}

}  // namespace drovel
