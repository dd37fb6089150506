// The smoothing window shared by the slice and volume smoothing: which
// pixels around a centre count, with which spatial weights, and the median
// fallback.
#ifndef DROVEL_SMOOTHING_WINDOW_H
#define DROVEL_SMOOTHING_WINDOW_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/chunked_table.h"
#include "common/function_ref.h"
#include "common/scratch.h"
#include "drovel_c.h"

namespace drovel {

// `length` consecutive pixels starting `offset` bytes from the centre pixel,
// weighed by weights[0 .. length). Zero weights at either end are left out:
// they add nothing to either sum.
struct WindowRow {
  std::ptrdiff_t offset;
  const unsigned char* weights;
  int length;
};

struct Window {
  const WindowRow* rows;
  int row_count;
  // The 8 (2D) or 26 (3D) neighbours whose median replaces a centre whose
  // neighbourhood weighs too little.
  const std::ptrdiff_t* neighbours;
  int neighbour_count;
  // Weight of the centre itself at full similarity: 10000 with a Gaussian
  // mask, 100 with the flat block.
  std::int64_t centre_weight;
  // With the centre left out, the median is taken where the rest weighs at
  // most this much.
  std::int64_t median_limit;
  // Set by DROVEL_FORCE_SCALAR: every row goes through the plain loop.
  bool scalar_only;
};

// Readable bytes an enlarged copy must carry after its last pixel: the
// vector kernel loads whole vectors past the end of a row.
constexpr std::size_t kEnlargedSlack = 256;

// Everything a window is built from, owned in one place.
struct WindowStorage {
  std::unique_ptr<unsigned char[]> mask;
  std::unique_ptr<WindowRow[]> rows;
  std::ptrdiff_t neighbours[26];
  Window window;
};

// Half-extent trunc(2 dt) + 1 of a Gaussian axis. False for a threshold that
// is not a positive number or whose window could not be sized.
bool gaussian_half_extent(float dt, int* r);

// True when a window of half-extents rx, ry, rz (rz 0 in 2D) has at most
// INT_MAX entries, the most its counters hold.
bool window_fits(int rx, int ry, int rz);

// The distance thresholds accepted for every axis alike: below 11584.5 for
// a slice, below 322 for a volume (the last whose window fits).
constexpr float kSliceThresholdLimit = DROVEL_SLICE_DT_LIMIT;
constexpr float kVolumeThresholdLimit = DROVEL_VOLUME_DT_LIMIT;

// Builds the Gaussian window for half-extents rx, ry, rz (rz 0 in 2D) over an
// enlarged copy with the given row and slice strides. The mask byte at
// (a, b, c) is trunc(100 exp(-(a^2/s_x + b^2/s_y + c^2/s_z))) with every
// s = single(2 dt^2). False when out of memory, with *shortage saying what
// could not be had (0 bytes: more than can be counted).
// With go_on, asked after each row of the mask,
// a stop returns false with *stopped set.
bool build_gaussian_window(WindowStorage* storage, int rx, int ry, int rz, float dt_x, float dt_y,
                           float dt_z, std::ptrdiff_t row_stride, std::ptrdiff_t slice_stride,
                           std::int64_t median_limit, Shortage* shortage,
                           FunctionRef<bool()> go_on = nullptr, bool* stopped = nullptr);

// The flat 3x3 block (planar) or 3x3x3 block.
bool build_flat_window(WindowStorage* storage, bool planar, std::ptrdiff_t row_stride,
                       std::ptrdiff_t slice_stride, std::int64_t median_limit, Shortage* shortage);

// Two adjacent window columns with their spatial weights, g0 in the low and
// g1 in the high half of `weights`.
struct PairTerm {
  std::ptrdiff_t offset;
  std::uint32_t weights;
};

// Two window terms at offsets +offset and -offset, both of spatial weight g.
struct MirrorPair {
  std::ptrdiff_t offset;
  std::int32_t g;
};

// Two mirror pairs, taken together by the 8-bit kernel: the offset +o of
// each, each g repeated in the four bytes of a word, and both g in the two
// halves of one word. The second pair of an odd count is the centre with
// weight 0.
struct MirrorStep {
  std::ptrdiff_t offset[2];
  std::uint32_t g_bytes[2];
  std::uint32_t g_pair;
};

// One window term of the 16-bit kernel: offset and spatial weight.
struct Term16 {
  std::ptrdiff_t offset;
  std::uint16_t g;
};

// kPairs: adjacent terms two by two (bytes); kMirror: the terms at +o and -o
// together; kGather: each entry gathered from the table (16-bit tables that
// reach past 255).
enum class RowKernel { kScalar, kPairs, kMirror, kGather };

// What the row loop needs from the window and the table, worked out once
// per call: the kernel that reproduces the literal sums for them, and its
// terms.
struct RowPlan {
  const Window* window = nullptr;
  const unsigned char* lut = nullptr;
  RowKernel kernel = RowKernel::kScalar;
  ChunkedTable table;
  std::unique_ptr<PairTerm[]> pairs;
  int pair_count = 0;
  std::unique_ptr<MirrorStep[]> steps;  // the mirror kernel's pairs, two by two
  int step_count = 0;
  int centre_g = 0;
  // The mirror kernel's sums (8 or 16 bits) fit 32-bit lanes for the whole
  // window and the centre weighs its full weight, so that pixels are
  // finished in vectors.
  bool finish_in_lanes = false;
  bool quotients_in_floats = false;   // and the sums are small enough for float quotients
  std::unique_ptr<Term16[]> terms16;  // the 16-bit kernel's terms
  // Set before planning to be asked, after each window row, whether to go
  // on: a stop leaves the plan unusable, with `stopped` set.
  FunctionRef<bool()> go_on = nullptr;
  bool stopped = false;
  int term16_count = 0;
};

// Whether planning may go on; false (with plan->stopped set) once its
// go_on said stop.
inline bool planning_goes_on(RowPlan* plan) {
  if (!plan->go_on || plan->go_on()) return true;
  plan->stopped = true;
  return false;
}

// Planning loops over single terms ask go_on once per this many: a window
// can have tens of millions of terms, and each may fault in a page.
constexpr int kTermsPerPlanningPoll = 1 << 16;

// The window's terms taken as pairs at +o and -o of equal weight. First
// the count: *pairs, and *g_sum the sum of every spatial weight
// (kNotSymmetric when the nonzero terms are even in number). Then the
// pairs themselves: visit(i, plus) for each pair i with its +o term
// (offset > 0), in the order of the -o terms in the window's rows, and
// plan->centre_g set to the centre's weight. kFailed: the plan's go_on said
// stop (plan->stopped set).
enum class MirrorHalves { kFound, kNotSymmetric, kFailed };
MirrorHalves count_mirror_pairs(const Window& window, RowPlan* plan, int* pairs,
                                std::int64_t* g_sum);
MirrorHalves visit_mirror_halves(const Window& window, RowPlan* plan, int pairs,
                                 FunctionRef<void(int, const MirrorPair&)> visit);

// Sets finish_in_lanes and quotients_in_floats for a mirror plan whose lane
// sums stay at most `most` in magnitude over the whole window (S_w and S_d),
// with spatial weights summing to g_sum. The centre must weigh its full
// weight, so that leaving it out leaves S_w and the quotient's numerator is
// never negative.
inline void choose_lane_finish(RowPlan* plan, const Window& window, const unsigned char* lut,
                               std::int64_t g_sum, std::int64_t most) {
  plan->finish_in_lanes = lut[0] == 100 && plan->centre_g * 100 == window.centre_weight &&
                          most < (std::int64_t{1} << 31) && window.median_limit >= 0 &&
                          window.median_limit < INT32_MAX;
  plan->quotients_in_floats = g_sum * 100 < (1 << 17) && most < (1 << 24);
}

// Chooses the fastest exact kernel; the plain loop when the table is not one
// the vector lookup reproduces, or when memory for the terms runs out.
void plan_rows(RowPlan* plan, const Window& window, const unsigned char* lut);

// Smooths `width` consecutive pixels of one row: `centre` points at the
// first of them in the enlarged copy, `out` receives the results. The
// enlarged copy must be followed by kEnlargedSlack readable bytes.
void smooth_row(const RowPlan& plan, const unsigned char* centre, int width, bool exclude_centre,
                unsigned char* out);

// How the mirror kernels (8 and 16 bits) finish pixels in their lanes: E =
// S_w + added_weight (the centre's weight, or 0 when it is left out); the
// median where the centre is left out and E is at most the window's median
// limit, else c + floor(S_d / E).
struct LaneFinish {
  const Window* window;
  std::int32_t added_weight;
  bool exclude_centre;
  bool in_floats;  // E below 2^17 and |S_d| below 2^24: the quotient in floats
};

// c + floor(S_d / E) for each of `count` lanes, as the mirror kernels
// finish pixels in vectors, for E from 1 to INT32_MAX (below 2^17 in
// floats, with |S_d| below 2^24) and S_d with floor(S_d / E) in
// (-256, 256) and the result in 0 .. 65535 (so that its tests can hold it
// to integer division).
void finish_quotients(const std::int32_t* delta_sums, const std::int32_t* weights,
                      const std::int32_t* centres, int count, bool in_floats, std::int32_t* out);

// Median of the n (at most 26) pixels at `offsets` from `centre`: the mean of
// the two middle values, rounded down.
template <class Sample>
Sample median_at(const Sample* centre, const std::ptrdiff_t* offsets, int n) {
  Sample values[26];
  for (int i = 0; i < n; ++i) values[i] = centre[offsets[i]];
  std::sort(values, values + n);
  return static_cast<Sample>((values[n / 2 - 1] + values[n / 2]) / 2);
}

// 16-bit samples, with a table from setup_brightness_lut_u16: the vector
// kernel where the table is 0 from a difference of 255 on, else the plain
// loop.
void plan_rows_u16(RowPlan* plan, const Window& window, const unsigned char* lut);

void smooth_row(const RowPlan& plan, const std::uint16_t* centre, int width, bool exclude_centre,
                std::uint16_t* out);

// The plan for either sample type.
inline void plan_rows_for(RowPlan* plan, const Window& window, const unsigned char* lut,
                          const unsigned char* /*samples*/) {
  plan_rows(plan, window, lut);
}
inline void plan_rows_for(RowPlan* plan, const Window& window, const unsigned char* lut,
                          const std::uint16_t* /*samples*/) {
  plan_rows_u16(plan, window, lut);
}

// Offsets of the 8 (planar) or 26 neighbours of a pixel, in scan order;
// returns their number.
int neighbour_offsets(bool planar, std::ptrdiff_t row_stride, std::ptrdiff_t slice_stride,
                      std::ptrdiff_t* offsets);

// Byte count of the enlarged copy of an image with the given sides (2 in 2D,
// 3 in 3D), or false when an enlarged side overflows an int or the count
// overflows address arithmetic.
bool enlarged_bytes(const int* sides, int count, int border, std::size_t* bytes);

}  // namespace drovel

#endif
