// Edge detection or edge strength of one image.
#include "edges/edge_detection.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "common/thread_team.h"
#include "drovel.h"
#include "edges/edge_output.h"
#include "edges/edge_rows.h"
#include "edges/edge_thinning.h"

namespace drovel {

namespace {

// Work per pixel for the thread count, in the window terms the smoothing
// counts: the 36 lookups of the response, and the moments and tests of
// localisation, which on busy images cost about twice as much again.
constexpr double kEdgeWorkPerPixel = 120.0;

// The passes on a team of threads, in bands of rows: the response (the map
// filled band by band), then the localisation, which reads the responses of
// neighbouring rows, so it starts once the response is complete, with the
// thinning on one thread of the team close behind it; then the drawing,
// whose rows depend on the marks alone. For the response only (no marks),
// the caller rescales it.
template <class Sample>
void run_passes_threaded(Sample* image, int* response, unsigned char* marks,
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
  team.run(
      bands,
      [&](std::int64_t unit) {
        rows(unit, [&](int first, int end) {
          std::fill(response + first * width, response + end * width, 0);
          response_rows(r.three_by_three, image, response, lut, r.max_no, r.x_size, r.y_size, first,
                        end);
        });
      },
      [] { return true; });
  if (marks == nullptr) return;
  auto localise = [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      std::memset(marks + first * width, 100, (end - first) * width);
      mark_rows(r.three_by_three, image, response, marks, lut, r.max_no, r.x_size, r.y_size, first,
                end);
    });
  };
  // Thinning, on one thread, follows the localisation down the image: it
  // waits for the bands it is about to reach, and localises unclaimed bands
  // itself meanwhile, so it never waits for work nobody has taken.
  std::unique_ptr<std::atomic<bool>[]> done;
  if (r.thin) done.reset(new (std::nothrow) std::atomic<bool>[bands]);
  if (!done) {
    team.run(bands, localise, [] { return true; });
    if (r.thin) drovel_thin(response, marks, r.x_size, r.y_size);
  } else {
    for (std::int64_t b = 0; b < bands; ++b) done[b].store(false, std::memory_order_relaxed);
    std::atomic<std::int64_t> next_band{0};
    auto take_band = [&] {
      const std::int64_t b = next_band.fetch_add(1);
      if (b >= bands) return false;
      localise(b);
      done[b].store(true, std::memory_order_release);
      return true;
    };
    auto wait_for_rows = [&](int needed) {
      for (std::int64_t b = 0; b * band < needed; ++b)
        while (!done[b].load(std::memory_order_acquire))
          if (!take_band()) std::this_thread::yield();
    };
    team.run(
        bands + 1,
        [&](std::int64_t unit) {
          if (unit == 0) {
            thin_marks(response, marks, r.x_size, r.y_size, ThinningScan::kChangedNeighbourhoods,
                       wait_for_rows);
          } else {
            take_band();
          }
        },
        [] { return true; });
  }
  team.run(
      bands,
      [&](std::int64_t unit) {
        rows(unit, [&](int first, int end) {
          draw_edge_rows(image, marks, r.x_size, r.y_size, r.drawing_mode, first, end);
        });
      },
      [] { return true; });
}

}  // namespace

template <class Sample>
bool detect_edges_in_place(Sample* image, const unsigned char* lut, const EdgeRequest& r,
                           int threads, Shortage* shortage) {
  if (r.x_size <= 0 || r.y_size <= 0) return true;
  const std::size_t pixels =
      static_cast<std::size_t>(r.x_size) * static_cast<std::size_t>(r.y_size);
  // Never a throwing allocation: no C++ exception may reach the JVM.
  std::unique_ptr<int[]> response;
  std::unique_ptr<unsigned char[]> marks;
  if (pixels <=
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int)) {
    response.reset(new (std::nothrow) int[pixels]);
    if (response && !r.principle) marks.reset(new (std::nothrow) unsigned char[pixels]);
  }
  if (!response || (!r.principle && !marks)) {
    *shortage = {response ? "edge mark map" : "response map",
                 response ? pixels : pixels * sizeof(int)};
    return false;
  }
  run_passes_threaded(image, response.get(), marks.get(), lut, r, threads);
  if (r.principle) rescale_responses(response.get(), image, pixels);
  return true;
}

template bool detect_edges_in_place(unsigned char*, const unsigned char*, const EdgeRequest&, int,
                                    Shortage*);
template bool detect_edges_in_place(std::uint16_t*, const unsigned char*, const EdgeRequest&, int,
                                    Shortage*);

}  // namespace drovel
