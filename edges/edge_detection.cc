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
#include <type_traits>

#include "common/chunked_table.h"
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
// written band by band, with the bits of the responding pixels) and the
// localisation, which reads the responses of the rows beside its band, as
// one stream of tasks, with the thinning on one thread of the team close
// behind the localisation; then the drawing, whose rows depend on the marks
// alone. Localisation, thinning and drawing visit only the pixels whose
// bits are set. For the response only (no marks), the caller rescales it.
template <class Sample>
void run_passes_threaded(Sample* image, int* response, unsigned char* marks,
                         const PixelBits& responding, const PixelBits& edges,
                         const unsigned char* lut, const EdgeRequest& r, int threads) {
  const std::size_t width = static_cast<std::size_t>(r.x_size);
  const std::size_t pixels = width * static_cast<std::size_t>(r.y_size);
  const int thread_count =
      resolve_thread_count(threads, kEdgeWorkPerPixel * static_cast<double>(pixels));
  ThreadTeam team(thread_count);
  const std::int64_t band = 16;
  const std::int64_t bands = (r.y_size + band - 1) / band;
  auto rows = [&](std::int64_t unit, auto pass) {
    const int first = static_cast<int>(unit * band);
    pass(first, static_cast<int>(std::min<std::int64_t>(r.y_size, first + band)));
  };
  auto respond = [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      response_rows(r.three_by_three, image, response, lut, r.max_no, r.x_size, r.y_size, first,
                    end, marks != nullptr ? &responding : nullptr);
    });
  };
  // The table laid out for the vector moments, once for all bands.
  ChunkedTable chunks;
  const bool chunked = marks != nullptr && !r.three_by_three &&
                       std::is_same<Sample, unsigned char>::value && prepare_chunks(lut, &chunks);
  auto localise = [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      std::memset(marks + first * width, 100, (end - first) * width);
      std::fill(edges.row(first), edges.row(end), 0);
      mark_rows(r.three_by_three, image, response, marks, lut, chunked ? &chunks : nullptr,
                r.max_no, r.x_size, r.y_size, first, end, &responding, &edges);
    });
  };
  auto thin = [&](const RowsReady& wait_for_rows) {
    // The edge bits stay exact unless the thinning falls back to scanning
    // the marks.
    return !r.thin ||
           thin_marks(response, marks, r.x_size, r.y_size, ThinningScan::kChangedNeighbourhoods,
                      wait_for_rows, &edges) == ThinningScan::kChangedNeighbourhoods;
  };
  if (marks == nullptr) {
    team.run(bands, respond, [] { return true; });
    return;
  }
  bool edges_exact = true;
  // Per band: its response is done, its localisation is done.
  std::unique_ptr<std::atomic<bool>[]> done(new (std::nothrow) std::atomic<bool>[2 * bands]);
  if (!done) {
    team.run(bands, respond, [] { return true; });
    team.run(bands, localise, [] { return true; });
    edges_exact = thin(nullptr);
  } else {
    std::atomic<bool>* responded = done.get();
    std::atomic<bool>* localised = done.get() + bands;
    for (std::int64_t b = 0; b < 2 * bands; ++b) done[b].store(false, std::memory_order_relaxed);
    std::atomic<std::int64_t> next_response{0}, next_localisation{0};
    // A band may be localised once the bands beside it have responded.
    auto may_localise = [&](std::int64_t b) {
      for (std::int64_t k = std::max<std::int64_t>(b - 1, 0); k <= std::min(b + 1, bands - 1); ++k)
        if (!responded[k].load(std::memory_order_acquire)) return false;
      return true;
    };
    // Runs the next task: the next localisation where it may start, else
    // the next response. Tells whether it ran one, and whether any is left.
    enum class Took { kTask, kNoneReady, kNoneLeft };
    auto take_task = [&] {
      std::int64_t b = next_localisation.load(std::memory_order_relaxed);
      if (b >= bands) return Took::kNoneLeft;
      if (may_localise(b) && next_localisation.compare_exchange_strong(b, b + 1)) {
        localise(b);
        localised[b].store(true, std::memory_order_release);
        return Took::kTask;
      }
      const std::int64_t next = next_response.fetch_add(1);
      if (next >= bands) return Took::kNoneReady;
      respond(next);
      responded[next].store(true, std::memory_order_release);
      return Took::kTask;
    };
    auto wait_for_rows = [&](int needed) {
      for (std::int64_t b = 0; b * band < needed; ++b)
        while (!localised[b].load(std::memory_order_acquire))
          if (take_task() != Took::kTask) std::this_thread::yield();
    };
    // Unit 0 thins first; every unit takes tasks until none is left (the
    // thinning never waits for the bands below its scan area).
    team.run(
        thread_count,
        [&](std::int64_t unit) {
          if (unit == 0) edges_exact = thin(wait_for_rows);
          for (Took took; (took = take_task()) != Took::kNoneLeft;)
            if (took == Took::kNoneReady) std::this_thread::yield();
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
