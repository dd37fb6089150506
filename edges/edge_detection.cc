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
#include "edges/pixel_bits.h"

namespace drovel {

namespace {

// Work per pixel for the thread count, in the window terms the smoothing
// counts: the 36 lookups of the response, and the moments and tests of
// localisation, which on busy images cost about twice as much again.
constexpr double kEdgeWorkPerPixel = 120.0;

// The passes on a team of threads, in bands of rows: the response (the map
// written band by band, with the bits of the responding pixels), then the
// localisation, which reads the responses of neighbouring rows, so it
// starts once the response is complete, with the thinning on one thread of
// the team close behind it; then the drawing, whose rows depend on the
// marks alone. Localisation, thinning and drawing visit only the pixels
// whose bits are set. For the response only (no marks), the caller
// rescales it.
template <class Sample>
void run_passes_threaded(Sample* image, int* response, unsigned char* marks,
                         const PixelBits& responding, const PixelBits& edges,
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
  const PixelBits* responding_bits = marks != nullptr ? &responding : nullptr;
  team.run(
      bands,
      [&](std::int64_t unit) {
        rows(unit, [&](int first, int end) {
          response_rows(r.three_by_three, image, response, lut, r.max_no, r.x_size, r.y_size, first,
                        end, responding_bits);
        });
      },
      [] { return true; });
  if (marks == nullptr) return;
  auto localise = [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      std::memset(marks + first * width, 100, (end - first) * width);
      std::fill(edges.row(first), edges.row(end), 0);
      mark_rows(r.three_by_three, image, response, marks, lut, r.max_no, r.x_size, r.y_size, first,
                end, &responding, &edges);
    });
  };
  // Thinning, on one thread, follows the localisation down the image: it
  // waits for the bands it is about to reach, and localises unclaimed bands
  // itself meanwhile, so it never waits for work nobody has taken. The edge
  // bits stay exact unless it falls back to scanning the marks.
  bool edges_exact = true;
  std::unique_ptr<std::atomic<bool>[]> done;
  if (r.thin) done.reset(new (std::nothrow) std::atomic<bool>[bands]);
  if (!done) {
    team.run(bands, localise, [] { return true; });
    if (r.thin)
      edges_exact =
          thin_marks(response, marks, r.x_size, r.y_size, ThinningScan::kChangedNeighbourhoods,
                     nullptr, &edges) == ThinningScan::kChangedNeighbourhoods;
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
            edges_exact = thin_marks(response, marks, r.x_size, r.y_size,
                                     ThinningScan::kChangedNeighbourhoods, wait_for_rows,
                                     &edges) == ThinningScan::kChangedNeighbourhoods;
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
          draw_edge_rows(image, marks, r.x_size, r.y_size, r.drawing_mode, first, end,
                         edges_exact ? &edges : nullptr);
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
  // Beside the maps, the edge path keeps two maps of bits, the responding
  // pixels and the edge pixels, a sixteenth of the response map together.
  const std::ptrdiff_t words = words_per_row(r.x_size);
  const std::size_t bit_words = 2 * static_cast<std::size_t>(words) * r.y_size;
  std::unique_ptr<int[]> response;
  std::unique_ptr<unsigned char[]> marks;
  std::unique_ptr<std::uint64_t[]> bits;
  if (pixels <=
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int)) {
    response.reset(new (std::nothrow) int[pixels]);
    if (response && !r.principle) marks.reset(new (std::nothrow) unsigned char[pixels]);
    if (marks) bits.reset(new (std::nothrow) std::uint64_t[bit_words]);
  }
  if (!response || (!r.principle && (!marks || !bits))) {
    *shortage = {!response ? "response map"
                 : !marks  ? "edge mark map"
                           : "edge bit maps",
                 !response ? pixels * sizeof(int)
                 : !marks  ? pixels
                           : bit_words * sizeof(std::uint64_t)};
    return false;
  }
  const PixelBits responding{bits.get(), words};
  const PixelBits edges{bits.get() + bit_words / 2, words};
  run_passes_threaded(image, response.get(), marks.get(), responding, edges, lut, r, threads);
  if (r.principle) rescale_responses(response.get(), image, pixels);
  return true;
}

template bool detect_edges_in_place(unsigned char*, const unsigned char*, const EdgeRequest&, int,
                                    Shortage*);
template bool detect_edges_in_place(std::uint16_t*, const unsigned char*, const EdgeRequest&, int,
                                    Shortage*);

}  // namespace drovel
