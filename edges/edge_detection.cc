// Edge detection or edge strength of one image.
#include "edge_detection.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "../smoothing/slice_smoothing.h"
#include "drovel.h"
#include "../smoothing/thread_team.h"
#include "edge_output.h"
#include "edge_rows.h"

namespace drovel {

namespace {

// Work per pixel for the thread count, in the window terms the smoothing
// counts: the 36 lookups of the response, and the moments and tests of
// localisation, which on busy images cost about twice as much again.
constexpr double kEdgeWorkPerPixel = 120.0;

// The passes on a team of threads, in bands of rows: the response (the map
// filled band by band), then the localisation, which reads the responses of
// neighbouring rows, so it starts once the response is complete; thinning
// on the caller's thread, and the drawing, whose rows depend on the marks
// alone. For the response only (no marks), the caller rescales it.
void run_passes_threaded(unsigned char* image, int* response, unsigned char* marks,
                         const unsigned char* lut, const EdgeRequest& r, int threads) {
  const std::size_t width = static_cast<std::size_t>(r.x_size);
  const std::size_t pixels = width * static_cast<std::size_t>(r.y_size);
  ThreadTeam team(resolve_thread_count(threads, kEdgeWorkPerPixel * static_cast<double>(pixels)));
  const std::int64_t band = 16;
  const std::int64_t bands = (r.y_size + band - 1) / band;
  auto rows = [&](std::int64_t unit, auto pass) {
    const int first = static_cast<int>(unit * band);
    pass(first, static_cast<int>(std::min<std::int64_t>(r.y_size, first + band)));
  };
  team.run(bands, [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      std::fill(response + first * width, response + end * width, 0);
      response_rows(r.three_by_three, image, response, lut, r.max_no, r.x_size, r.y_size, first, end);
    });
  }, [] {});
  if (marks == nullptr) return;
  team.run(bands, [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      std::memset(marks + first * width, 100, (end - first) * width);
      mark_rows(r.three_by_three, image, response, marks, lut, r.max_no, r.x_size, r.y_size,
                first, end);
    });
  }, [] {});
  if (r.thin) drovel_thin(response, marks, r.x_size, r.y_size);
  team.run(bands, [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      draw_edge_rows(image, marks, r.x_size, r.y_size, r.drawing_mode, first, end);
    });
  }, [] {});
}

}  // namespace

bool detect_edges_in_place(unsigned char* image, const unsigned char* lut,
                           const EdgeRequest& r, int threads) {
  if (r.x_size <= 0 || r.y_size <= 0) return true;
  const std::size_t pixels = static_cast<std::size_t>(r.x_size) * static_cast<std::size_t>(r.y_size);
  // Never a throwing allocation: no C++ exception may reach the JVM.
  std::unique_ptr<int[]> response;
  std::unique_ptr<unsigned char[]> marks;
  if (pixels <= static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int)) {
    response.reset(new (std::nothrow) int[pixels]);
    if (!r.principle) marks.reset(new (std::nothrow) unsigned char[pixels]);
  }
  if (!response || (!r.principle && !marks)) {
    report_out_of_memory();
    return false;
  }
  if (threads != 1) {
    run_passes_threaded(image, response.get(), marks.get(), lut, r, threads);
    if (r.principle) rescale_responses(response.get(), image, pixels);
    return true;
  }
  if (r.principle) {
    if (r.three_by_three)
      drovel_principle_small(image, response.get(), lut, r.max_no, r.x_size, r.y_size);
    else
      drovel_principle(image, response.get(), lut, r.max_no, r.x_size, r.y_size);
    rescale_responses(response.get(), image, pixels);
    return true;
  }
  std::memset(marks.get(), 100, pixels);
  if (r.three_by_three)
    drovel_edges_small(image, response.get(), marks.get(), lut, r.max_no, r.x_size, r.y_size);
  else
    drovel_edges(image, response.get(), marks.get(), lut, r.max_no, r.x_size, r.y_size);
  if (r.thin) drovel_thin(response.get(), marks.get(), r.x_size, r.y_size);
  edge_draw(image, marks.get(), r.x_size, r.y_size, r.drawing_mode);
  return true;
}

}  // namespace drovel
