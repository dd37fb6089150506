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
#include "common/huge_pages.h"
#include "common/thread_team.h"
#include "drovel.h"
#include "edges/banded_thinning.h"
#include "edges/edge_marks.h"
#include "edges/edge_output.h"
#include "edges/edge_rows.h"
#include "edges/edge_thinning.h"
#include "edges/pixel_bits.h"

namespace drovel {

namespace {

// Work per pixel for the thread count, in the window terms the smoothing
// counts, so that helpers join where they pay (bench/README.md, "Thread
// constants", has the figures they were chosen by).
constexpr double kEdgeWorkPerPixel = 12.0;

// The bands of the thinning on threads: two a thread, but each band's guess
// thins the 16 rows above it too, so not much smaller than that. Where the
// image has fewer rows than that, the bands are cut anew by the work of
// each row once every row has responded (the guesses of dense bands bound
// the time there); on taller images the guesses and settles overlap the
// response pass instead. Bands cut by work keep eight row starts for the
// take-over, others two (bench/README.md, "Thread constants").
constexpr int kFewestBandRows = 32;

bool thinning_cut_by_work(int y_size, int threads) {
  return y_size < 2 * threads * kFewestBandRows;
}

ThinningBands thinning_bands(int y_size, int threads) {
  if (thinning_cut_by_work(y_size, threads)) {
    // A band for each thread, so that the guesses, cut to cost about the
    // same, run at once.
    return {std::max(1, (y_size - 2 * kThinningMargin + threads - 1) / threads), 16, 4, 8};
  }
  return {std::max(kFewestBandRows, (y_size + 2 * threads - 1) / (2 * threads)), 16, 4, 2};
}

// A thread responds to the bands of a run in order and localises each as
// soon as the bands beside it have responded, while their responses are in
// its caches (localising bands whose responses came from other cores took
// about 1.5 times as long); bands beside other runs are localised by
// whichever thread finds them ready first. Small images, where runs would
// leave threads without a response to make, take runs of one band.
constexpr std::int64_t kRunBands = 4;
struct alignas(64) Run {
  std::int64_t first = 0, next = 0, end = 0;  // next: the next band to respond to
};

// The passes on a team of threads, in bands of rows: the response (the map
// written band by band, with the bits of the responding pixels), the
// localisation, which reads the responses of the rows beside its band, and
// the guesses of the thinning's bands and their settles, in order behind
// them, as one stream of tasks (without the bands' storage, one thread of
// the team thins close behind the localisation); then,
// in the same stream (a second run would wake the team again), the
// drawing, whose rows depend on the marks alone. Localisation and thinning
// visit only the pixels whose bits are set, the drawing only the words with
// an edge pixel in or beside them. For the response only (no marks), the
// caller rescales it.
template <class Sample>
void run_passes_threaded(Sample* image, int* response, unsigned char* marks,
                         const PixelBits& responding, const PixelBits& edges,
                         const unsigned char* lut, const EdgeRequest& r, int thread_count,
                         std::uint64_t* band_storage, const ThinningBands& band_shape) {
  const bool cut_by_work = band_storage != nullptr && thinning_cut_by_work(r.y_size, thread_count);
  const std::size_t width = static_cast<std::size_t>(r.x_size);
  ThreadTeam team(thread_count);
  const std::int64_t band = 16;
  const std::int64_t bands = (r.y_size + band - 1) / band;
  auto rows = [&](std::int64_t unit, auto pass) {
    const int first = static_cast<int>(unit * band);
    pass(first, static_cast<int>(std::min<std::int64_t>(r.y_size, first + band)));
  };
  // The table laid out for the vector kernels of the response and of the
  // moments (on bytes, with the 37-pixel mask), once for all bands.
  ChunkedTable chunks;
  const bool chunked = prepare_response_table<Sample>(lut, &chunks);
  // For the cut, the cost of thinning each row: its responding pixels, twice
  // their runs (broken regions such as grass call for more visits a pixel),
  // and a little for the row itself.
  std::unique_ptr<std::uint32_t[]> row_work;
  if (cut_by_work) row_work.reset(new (std::nothrow) std::uint32_t[r.y_size]);
  auto respond = [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      response_rows(r.three_by_three, image, response, lut, chunked ? &chunks : nullptr, r.max_no,
                    r.x_size, r.y_size, first, end, marks != nullptr ? &responding : nullptr);
      if (!row_work) return;
      for (int y = first; y < end; ++y) {
        std::uint32_t count = 1 + static_cast<std::uint32_t>(responding.words / 16);
        std::uint64_t before = 0;
        for (std::ptrdiff_t w = 0; w < responding.words; ++w) {
          const std::uint64_t bits = responding.row(y)[w];
          const std::uint64_t starts = bits & ~(bits << 1 | before >> 63);
          count += static_cast<std::uint32_t>(count_bits(bits) + 2 * count_bits(starts));
          before = bits;
        }
        row_work[y] = count;
      }
    });
  };
  const bool moments_chunked =
      chunked && !r.three_by_three && std::is_same<Sample, unsigned char>::value;
  auto localise = [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      std::memset(marks + first * width, 100, (end - first) * width);
      std::fill(edges.row(first), edges.row(end), 0);
      mark_rows(r.three_by_three, image, response, marks, lut, moments_chunked ? &chunks : nullptr,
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
  // The drawing's rows depend on the marks alone, once they are final.
  auto draw = [&](std::int64_t unit) {
    rows(unit, [&](int first, int end) {
      if (r.mask != nullptr) {
        const std::size_t from = static_cast<std::size_t>(first) * r.x_size;
        const std::size_t to = static_cast<std::size_t>(end) * r.x_size;
        for (std::size_t i = from; i < to; ++i) r.mask[i] = is_edge(marks[i]) ? 1 : 0;
        return;
      }
      draw_edge_rows(image, marks, r.x_size, r.y_size, r.drawing_mode, first, end,
                     edges_exact ? &edges : nullptr);
    });
  };
  // Per band: its response is done, its localisation is done, and its
  // localisation has been taken.
  std::unique_ptr<std::atomic<bool>[]> done(new (std::nothrow) std::atomic<bool>[3 * bands]);
  // The runs of bands each thread takes, one at a time.
  std::unique_ptr<Run[]> runs(new (std::nothrow) Run[thread_count]);
  if (!runs) done.reset();
  // With more than one thread the thinning runs in bands too.
  std::unique_ptr<BandedThinning> banded;
  std::unique_ptr<std::atomic<bool>[]> guessed;
  if (band_storage != nullptr && done) {
    banded.reset(new (std::nothrow) BandedThinning(response, marks, r.x_size, r.y_size, edges,
                                                   band_shape, band_storage));
    if (banded && banded->ready())
      guessed.reset(new (std::nothrow) std::atomic<bool>[banded->bands()]);
    if (!guessed) banded.reset();
  }
  if (!done) {
    team.run(bands, respond, [] { return true; });
    team.run(bands, localise, [] { return true; });
    edges_exact = thin(nullptr);
    team.run(bands, draw, [] { return true; });
  } else {
    std::atomic<bool>* responded = done.get();
    std::atomic<bool>* localised = done.get() + bands;
    std::atomic<bool>* localising = done.get() + 2 * bands;
    for (std::int64_t b = 0; b < 3 * bands; ++b) done[b].store(false, std::memory_order_relaxed);
    const int guesses = banded ? banded->bands() : 0;
    for (int g = 0; g < guesses; ++g) guessed[g].store(false, std::memory_order_relaxed);
    std::atomic<std::int64_t> next_run{0}, next_localisation{0}, responses_done{0};
    const std::int64_t run_bands = std::max<std::int64_t>(
        1,
        std::min<std::int64_t>(kRunBands, bands / (2 * static_cast<std::int64_t>(thread_count))));
    std::atomic<int> next_guess{0};
    std::atomic<std::int64_t> next_drawing{0};
    // Set once the thinning is done: then only the drawing is left.
    std::atomic<bool> thinned{false};
    // Whether the bands have their rows: at once, or after the cut.
    std::atomic<bool> bands_cut{!row_work};
    // A band may be localised once the bands beside it have responded.
    auto may_localise = [&](std::int64_t b) {
      for (std::int64_t k = std::max<std::int64_t>(b - 1, 0); k <= std::min(b + 1, bands - 1); ++k)
        if (!responded[k].load(std::memory_order_acquire)) return false;
      return true;
    };
    // A thinning band may be guessed once the rows it reads are localised.
    auto may_guess = [&](int g) {
      if (!bands_cut.load(std::memory_order_acquire)) return false;
      for (std::int64_t b = banded->first_row_read(g) / band; b * band < banded->end_row_read(g);
           ++b)
        if (!localised[b].load(std::memory_order_acquire)) return false;
      return true;
    };
    // The thinning's bands are settled one after another, each once the
    // guesses of it and of the bands its settle may touch are done, by
    // whichever thread finds it so first: a thread kept for the settles
    // waited out the last long guesses idle, most of all on few threads
    // (camera on 4 threads 1.11, on 15 1.06 to 1.10). The one that settles
    // the last makes the map final.
    std::atomic<int> next_settle{0};
    std::atomic<bool> settling{false};
    std::atomic<std::int64_t> localisations_done{0};
    auto settle_next = [&] {
      const int g = next_settle.load(std::memory_order_acquire);
      if (g >= guesses || !bands_cut.load(std::memory_order_acquire)) return false;
      for (int k = g; k <= banded->last_guess_before_settle(g); ++k)
        if (!guessed[k].load(std::memory_order_acquire)) return false;
      if (settling.load(std::memory_order_relaxed) ||
          settling.exchange(true, std::memory_order_acquire))
        return false;
      // Another thread may have settled g meanwhile.
      const bool mine = next_settle.load(std::memory_order_acquire) == g;
      if (mine) {
        banded->settle(g);
        if (g + 1 == guesses) banded->take_over_all_rows_left();
        next_settle.store(g + 1, std::memory_order_release);
      }
      settling.store(false, std::memory_order_release);
      return mine;
    };
    // Runs the next task: once the thinning is done, the next drawing;
    // before, the next settle where it may run, else the next guess of a
    // thinning band where it may start, else a localisation where it may
    // start (of the thread's run first), else the next response of its run,
    // or of a new run. Tells whether it ran one, and whether any is left.
    enum class Took { kTask, kNoneReady, kNoneLeft };
    auto take_task = [&](Run& run) {
      // With bands, the map is final once every band is settled, and the
      // drawing may begin once every band is localised too.
      if (banded && !thinned.load(std::memory_order_relaxed) &&
          next_settle.load(std::memory_order_acquire) == guesses &&
          localisations_done.load(std::memory_order_acquire) == bands)
        thinned.store(true, std::memory_order_release);
      if (thinned.load(std::memory_order_acquire)) {
        const std::int64_t next = next_drawing.fetch_add(1);
        if (next >= bands) return Took::kNoneLeft;
        draw(next);
        return Took::kTask;
      }
      if (banded && settle_next()) return Took::kTask;
      int g = next_guess.load(std::memory_order_relaxed);
      if (g < guesses && may_guess(g) && next_guess.compare_exchange_strong(g, g + 1)) {
        banded->guess(g);
        guessed[g].store(true, std::memory_order_release);
        return Took::kTask;
      }
      if (banded && banded->take_over_rows_left()) return Took::kTask;
      // Localisations: first of the bands this thread responded to, then of
      // any band, from the top.
      auto localise_band = [&](std::int64_t band_index) {
        if (!may_localise(band_index) || localising[band_index].load(std::memory_order_relaxed) ||
            localising[band_index].exchange(true, std::memory_order_relaxed))
          return false;
        localise(band_index);
        localised[band_index].store(true, std::memory_order_release);
        localisations_done.fetch_add(1, std::memory_order_acq_rel);
        return true;
      };
      for (std::int64_t b = run.first; b < run.next; ++b)
        if (localise_band(b)) return Took::kTask;
      const std::int64_t taken_above = next_localisation.load(std::memory_order_relaxed);
      std::int64_t b = taken_above;
      while (b < bands && localising[b].load(std::memory_order_relaxed)) ++b;
      // Every band above b has been taken, whichever thread's store lasts.
      if (b != taken_above) next_localisation.store(b, std::memory_order_relaxed);
      if (b < bands && localise_band(b)) return Took::kTask;
      if (run.next == run.end) {
        // Looked at first: threads that wait would otherwise write the
        // counter's line over and over.
        if (next_run.load(std::memory_order_relaxed) * run_bands >= bands) return Took::kNoneReady;
        const std::int64_t first = next_run.fetch_add(1) * run_bands;
        if (first >= bands) return Took::kNoneReady;
        run = {first, first, std::min(bands, first + run_bands)};
      }
      const std::int64_t next = run.next++;
      respond(next);
      responded[next].store(true, std::memory_order_release);
      if (row_work && responses_done.fetch_add(1, std::memory_order_acq_rel) + 1 == bands) {
        if (banded) banded->cut_by_work(row_work.get());
        bands_cut.store(true, std::memory_order_release);
      }
      return Took::kTask;
    };
    auto wait_until = [&](auto ready) {
      while (!ready())
        if (take_task(runs[0]) != Took::kTask) std::this_thread::yield();
    };
    auto wait_for_rows = [&](int needed) {
      for (std::int64_t b = 0; b * band < needed; ++b)
        wait_until([&] { return localised[b].load(std::memory_order_acquire); });
    };
    // Without bands, unit 0 thins: the whole scan close behind the
    // localisation. Every unit takes tasks until none is left, the drawing
    // last (the thinning never waits for the bands below its scan area).
    team.run(
        thread_count,
        [&](std::int64_t unit) {
          if (unit == 0 && !banded) {
            edges_exact = thin(wait_for_rows);
            // Every row localised (without thinning nothing waited for
            // them), then the drawing may begin.
            wait_for_rows(r.y_size);
            thinned.store(true, std::memory_order_release);
          }
          for (Took took; (took = take_task(runs[unit])) != Took::kNoneLeft;)
            if (took == Took::kNoneReady) std::this_thread::yield();
        },
        [] { return true; });
  }
}

}  // namespace

template <class Sample>
bool detect_edges_in_place(Sample* image, const unsigned char* lut, const EdgeRequest& r,
                           int threads, Shortage* shortage) {
  if (r.x_size <= 0 || r.y_size <= 0) return true;
  const std::size_t pixels =
      static_cast<std::size_t>(r.x_size) * static_cast<std::size_t>(r.y_size);
  const int thread_count =
      resolve_thread_count(threads, kEdgeWorkPerPixel * static_cast<double>(pixels));
  // Never a throwing allocation: no C++ exception may reach the JVM.
  // Beside the maps, the edge path keeps two maps of bits, the responding
  // pixels and the edge pixels, a sixteenth of the response map together,
  // and on threads with thinning the copies of the thinning's bands.
  const std::ptrdiff_t words = words_per_row(r.x_size);
  const std::size_t bit_words = 2 * static_cast<std::size_t>(words) * r.y_size;
  if (pixels > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int)) {
    *shortage = {"response map", pixels * sizeof(int)};
    return false;
  }
  // With the thinning's bands, the maps and the bands' copies in one block
  // where it can be had: glibc gives the free memory at the top of its heap
  // back to the system once it exceeds twice the largest block freed before,
  // and with the copies as a block of their own every call faulted every
  // page in again. A block above kLargestHeapBlock would be mapped afresh
  // on every call, so then the response map has a block of its own, larger
  // than the rest; blocks that large are asked for huge pages.
  // Without the bands, and where those blocks cannot be had, each map on
  // its own, so that a shortage names the map.
  std::unique_ptr<std::uint64_t[]> block;
  std::unique_ptr<int[]> own_response;
  std::unique_ptr<unsigned char[]> own_marks;
  std::unique_ptr<std::uint64_t[]> own_bits;
  int* response = nullptr;
  unsigned char* marks = nullptr;
  std::uint64_t* bits = nullptr;
  std::uint64_t* band_storage = nullptr;
  const ThinningBands band_shape = thinning_bands(r.y_size, thread_count);
  const std::size_t band_words = !r.principle && r.thin && thread_count > 1
                                     ? BandedThinning::storage_words(r.x_size, r.y_size, band_shape)
                                     : 0;
  if (band_words > 0) {
    const std::size_t response_words = (pixels * sizeof(int) + 7) / 8;
    const std::size_t rest_words = bit_words + (pixels + 7) / 8 + band_words;
    const bool one_block = (response_words + rest_words) * 8 <= kLargestHeapBlock;
    const std::size_t block_words = (one_block ? response_words : 0) + rest_words;
    block.reset(new (std::nothrow) std::uint64_t[block_words]);
    if (block && !one_block) own_response.reset(new (std::nothrow) int[pixels]);
    if (block && (one_block || own_response)) {
      advise_huge_pages(block.get(), block_words * 8);
      advise_huge_pages(own_response.get(), pixels * sizeof(int));
      response = one_block ? reinterpret_cast<int*>(block.get()) : own_response.get();
      bits = block.get() + (one_block ? response_words : 0);
      marks = reinterpret_cast<unsigned char*>(bits + bit_words);
      band_storage = bits + bit_words + (pixels + 7) / 8;
    } else {
      block.reset();
      own_response.reset();
    }
  }
  if (!block) {
    own_response.reset(new (std::nothrow) int[pixels]);
    if (own_response && !r.principle) own_marks.reset(new (std::nothrow) unsigned char[pixels]);
    if (own_marks) own_bits.reset(new (std::nothrow) std::uint64_t[bit_words]);
    if (!own_response || (!r.principle && (!own_marks || !own_bits))) {
      *shortage = {!own_response ? "response map"
                   : !own_marks  ? "edge mark map"
                                 : "edge bit maps",
                   !own_response ? pixels * sizeof(int)
                   : !own_marks  ? pixels
                                 : bit_words * sizeof(std::uint64_t)};
      return false;
    }
    response = own_response.get();
    marks = own_marks.get();
    bits = own_bits.get();
    advise_huge_pages(response, pixels * sizeof(int));
    advise_huge_pages(marks, pixels);
  }
  const PixelBits responding{bits, words};
  const PixelBits edges{bits != nullptr ? bits + bit_words / 2 : nullptr, words};
  run_passes_threaded(image, response, marks, responding, edges, lut, r, thread_count, band_storage,
                      band_shape);
  if (r.principle) rescale_responses(response, image, pixels);
  return true;
}

template bool detect_edges_in_place(unsigned char*, const unsigned char*, const EdgeRequest&, int,
                                    Shortage*);
template bool detect_edges_in_place(std::uint16_t*, const unsigned char*, const EdgeRequest&, int,
                                    Shortage*);

}  // namespace drovel
