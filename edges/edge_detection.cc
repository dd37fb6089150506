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
#include <type_traits>

#include "common/chunked_table.h"
#include "common/huge_pages.h"
#include "common/kept_scratch.h"
#include "common/stage_scheduler.h"
#include "common/stop_polls.h"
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
// counts: higher puts helpers on smaller images, where waking them may
// cost more than they save.
constexpr double kEdgeWorkPerPixel = 10.0;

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

// Rows above its band a guess starts at: more cost every guess, fewer
// leave the guess further from the real scan's state at the band's top.
constexpr int kWarmUpRows = 16;
// Rows above its start that a guess follows restarts up to: more
// cost copy rows, fewer spoil guesses in dense edges, whose restarts climb.
constexpr int kClimbRows = 4;
// Row starts kept for the take-over: each costs a copy of its rows; bands
// cut by work, whose guesses may reach the real state later, keep more.
constexpr int kTakeOverStarts = 2, kTakeOverStartsCutByWork = 8;

ThinningBands thinning_bands(int y_size, int threads) {
  if (thinning_cut_by_work(y_size, threads)) {
    // A band for each thread, so that the guesses, cut to cost about the
    // same, run at once.
    return {std::max(1, (y_size - 2 * kThinningMargin + threads - 1) / threads), kWarmUpRows,
            kClimbRows, kTakeOverStartsCutByWork};
  }
  return {std::max(kFewestBandRows, (y_size + 2 * threads - 1) / (2 * threads)), kWarmUpRows,
          kClimbRows, kTakeOverStarts};
}

// A thread responds to the bands of a run in order and localises each as
// soon as the bands beside it have responded, while their responses are in
// its caches; bands beside other runs are localised by whichever thread
// finds them ready first. Longer runs keep more of the localisation on the
// core that responded, and leave fewer runs to share out on small images,
// which therefore take runs of one band.
constexpr std::int64_t kRunBands = 4;

// Rows per band of the response, localisation and drawing.
constexpr int kPassRows = 16;

// The threaded edge detection as stages over bands of rows, run by
// StageScheduler: respond (the response map and the bits of the responding
// pixels), localise (the marks and the bits of the edge pixels, from the
// responses of the band and the bands beside it), then the thinning,
// either in bands (guess each on its copy, settle them in order, take over
// the rows settles leave) or on one thread close behind the localisation,
// and last draw (from the final marks). Localisation and thinning visit
// only the pixels whose bits are set, the drawing only the words with an
// edge pixel in or beside them.
// The calling thread polls between units until every band is thinned, and
// then lets the drawing begin: a stop is heard only before the output is
// written, so that it leaves the output as it was without a copy of it
// (the drawing is a small part of the time).
template <class Sample>
class ThreadedEdges {
 public:
  enum StageIndex { kRespond, kLocalise, kTakeOver, kGuess, kSettle, kThin, kDraw, kStages };

  ThreadedEdges(Sample* image, int* response, unsigned char* marks, const PixelBits& responding,
                const PixelBits& edges, const unsigned char* lut, const EdgeRequest& r)
      : image_(image),
        response_(response),
        marks_(marks),
        responding_(responding),
        edges_(edges),
        lut_(lut),
        r_(r),
        bands_((r.y_size + kPassRows - 1) / kPassRows) {
    chunked_ = prepare_response_table<Sample>(lut, &chunks_);
    moments_chunked_ = chunked_ && !r.three_by_three && std::is_same<Sample, unsigned char>::value;
  }

  // With `band_storage`, the thinning in bands of `shape`. False when
  // `progress` asked to stop, with nothing drawn.
  bool run(int threads, std::uint64_t* band_storage, const ThinningBands& shape,
           const Progress& progress) {
    ThreadTeam team(threads);
    if (band_storage != nullptr) {
      banded_.reset(new (std::nothrow) BandedThinning(response_, marks_, r_.x_size, r_.y_size,
                                                      edges_, shape, band_storage));
      if (banded_ && !banded_->ready()) banded_.reset();
    }
    // For the cut by work: the cost of each row, and the bands cut after
    // the last response.
    if (banded_ && thinning_cut_by_work(r_.y_size, threads))
      row_work_.reset(new (std::nothrow) std::uint32_t[r_.y_size]);
    bands_cut_.store(!row_work_, std::memory_order_relaxed);
    const std::int64_t guesses = banded_ ? banded_->bands() : 0;
    const std::int64_t run_bands = std::max<std::int64_t>(
        1, std::min<std::int64_t>(kRunBands, bands_ / (2 * static_cast<std::int64_t>(threads))));
    // The stages' callables, named: a Stage refers to them.
    auto respond = [&](std::int64_t b) { this->respond(b); };
    auto localise = [&](std::int64_t b) { this->localise(b); };
    auto may_localise = [&](std::int64_t b) { return this->may_localise(b); };
    auto take_over = [&](std::int64_t g) { banded_->take_over_rows_left(static_cast<int>(g)); };
    auto settled = [&](std::int64_t g) { return scheduler_->done(kSettle, g); };
    auto guess = [&](std::int64_t g) { banded_->guess(static_cast<int>(g)); };
    auto may_guess = [&](std::int64_t g) { return this->may_guess(static_cast<int>(g)); };
    auto settle = [&](std::int64_t g) { this->settle(static_cast<int>(g)); };
    auto may_settle = [&](std::int64_t g) { return this->may_settle(static_cast<int>(g)); };
    auto thin = [&](std::int64_t) { thin_behind_localisation(); };
    auto draw = [&](std::int64_t b) { this->draw(b); };
    auto may_draw = [&](std::int64_t) { return drawing_.load(std::memory_order_acquire); };
    Stage stages[kStages];
    stages[kRespond] = {bands_, respond, nullptr, Stage::kAnyOrder, run_bands};
    stages[kLocalise] = {bands_, localise, may_localise, Stage::kAnyOrder, 1, kRespond, true};
    stages[kTakeOver] = {guesses, take_over, settled};
    stages[kGuess] = {guesses, guess, may_guess, Stage::kInOrder};
    stages[kSettle] = {guesses, settle, may_settle, Stage::kOneAtATime, 1, -1, true};
    stages[kThin] = {banded_ ? 0 : 1, thin};
    // A thread draws the bands of its last run of responses first: their
    // rows and marks are likely still in its caches.
    stages[kDraw] = {bands_, draw, may_draw, Stage::kAnyOrder, 1, kRespond};
    StopPolls stop(progress);
    // The last poll is the one that lets the drawing begin.
    auto poll = [&] {
      if (drawing_.load(std::memory_order_relaxed)) return true;
      if (!stop.go_on()) return false;
      if (thinned()) drawing_.store(true, std::memory_order_release);
      return true;
    };
    StageScheduler scheduler(stages, kStages, threads);
    scheduler_ = &scheduler;
    if (scheduler.ready()) return scheduler.run(team, poll);
    // Without the scheduler's flags, pass after pass.
    banded_.reset();
    row_work_.reset();
    auto go_on = [&] { return stop.go_on(); };
    if (!team.run(bands_, respond, go_on) || !team.run(bands_, localise, go_on)) return false;
    std::int64_t polled = 0;  // bands of rows the thinning has entered
    bool on = true;
    edges_exact_ = this->thin([&](int needed) {
      for (; on && polled * kPassRows < needed; ++polled) on = stop.go_on();
      return on;
    });
    if (!on || !stop.go_on()) return false;
    team.run(bands_, draw, [] { return true; });
    return true;
  }

 private:
  int first_row(std::int64_t band) const { return static_cast<int>(band * kPassRows); }
  int end_row(std::int64_t band) const {
    return static_cast<int>(std::min<std::int64_t>(r_.y_size, (band + 1) * kPassRows));
  }

  // In: the image. Out: the band's responses and their bits; with the cut
  // by work, each row's cost, and after the last band, the cut.
  void respond(std::int64_t band) {
    const int first = first_row(band), end = end_row(band);
    response_rows(r_.three_by_three, image_, response_, lut_, chunked_ ? &chunks_ : nullptr,
                  r_.max_no, r_.x_size, r_.y_size, first, end, &responding_);
    if (!row_work_) return;
    // The cost of thinning each row: its responding pixels, twice their
    // runs (broken regions such as grass call for more visits a pixel),
    // and a little for the row itself.
    for (int y = first; y < end; ++y) {
      std::uint32_t count = 1 + static_cast<std::uint32_t>(responding_.words / 16);
      std::uint64_t before = 0;
      for (std::ptrdiff_t w = 0; w < responding_.words; ++w) {
        const std::uint64_t bits = responding_.row(y)[w];
        const std::uint64_t starts = bits & ~(bits << 1 | before >> 63);
        count += static_cast<std::uint32_t>(count_bits(bits) + 2 * count_bits(starts));
        before = bits;
      }
      row_work_[y] = count;
    }
    if (responses_done_.fetch_add(1, std::memory_order_acq_rel) + 1 == bands_) {
      banded_->cut_by_work(row_work_.get());
      bands_cut_.store(true, std::memory_order_release);
    }
  }

  // In: the responses of the band and the bands beside it. Out: the
  // band's marks and edge bits.
  bool may_localise(std::int64_t band) const {
    for (std::int64_t k = std::max<std::int64_t>(band - 1, 0); k <= std::min(band + 1, bands_ - 1);
         ++k)
      if (!scheduler_->done(kRespond, k)) return false;
    return true;
  }
  void localise(std::int64_t band) {
    const int first = first_row(band), end = end_row(band);
    const std::size_t width = static_cast<std::size_t>(r_.x_size);
    std::memset(marks_ + first * width, 100, (end - first) * width);
    std::fill(edges_.row(first), edges_.row(end), 0);
    mark_rows(r_.three_by_three, image_, response_, marks_, lut_,
              moments_chunked_ ? &chunks_ : nullptr, r_.max_no, r_.x_size, r_.y_size, first, end,
              &responding_, &edges_);
  }

  // A thinning band's guess reads the marks of its copy's rows, localised,
  // and its bands as cut.
  bool may_guess(int g) const {
    if (!bands_cut_.load(std::memory_order_acquire)) return false;
    for (int b = banded_->first_row_read(g) / kPassRows; b * kPassRows < banded_->end_row_read(g);
         ++b)
      if (!scheduler_->done(kLocalise, b)) return false;
    return true;
  }

  // A settle writes down to the row after its band, which the guesses up to
  // last_guess_before_settle read: they must be done (and the bands cut,
  // before which their rows may change). The last settle makes the map
  // final.
  bool may_settle(int g) const {
    if (!bands_cut_.load(std::memory_order_acquire)) return false;
    for (int k = g; k <= banded_->last_guess_before_settle(g); ++k)
      if (!scheduler_->done(kGuess, k)) return false;
    return true;
  }
  void settle(int g) {
    banded_->settle(g);
    if (g + 1 == banded_->bands()) banded_->take_over_all_rows_left();
  }

  // Without bands: the whole scan, waiting for each row's localisation
  // (running other units meanwhile) and polling at each band of rows, then
  // every row localised. A stop ends it part way.
  void thin_behind_localisation() {
    std::int64_t localised = 0;  // every band before it is localised
    edges_exact_ = thin([&](int needed) {
      for (; localised * kPassRows < needed; ++localised)
        if (!scheduler_->help_until([&] { return scheduler_->done(kLocalise, localised); }) ||
            !scheduler_->go_on())
          return false;
      return true;
    });
    if (!scheduler_->stopped())
      scheduler_->help_until([&] { return scheduler_->done_count(kLocalise) == bands_; });
  }
  // The edge bits stay exact unless the thinning falls back to scanning the
  // marks.
  bool thin(const RowsReady& wait_for_rows) {
    return !r_.thin || thin_marks(response_, marks_, r_.x_size, r_.y_size,
                                  ThinningScan::kChangedNeighbourhoods, wait_for_rows,
                                  &edges_) == ThinningScan::kChangedNeighbourhoods;
  }

  // Every band localised and thinned: the marks are final.
  bool thinned() const {
    if (!banded_) return scheduler_->done(kThin, 0);
    return scheduler_->done_count(kSettle) == banded_->bands() &&
           scheduler_->done_count(kLocalise) == bands_;
  }
  // In: the final marks, after the last poll. Out: the band's rows of the
  // image, or of the mask.
  void draw(std::int64_t band) {
    const int first = first_row(band), end = end_row(band);
    if (r_.mask != nullptr) {
      const std::size_t from = static_cast<std::size_t>(first) * r_.x_size;
      const std::size_t to = static_cast<std::size_t>(end) * r_.x_size;
      for (std::size_t i = from; i < to; ++i) r_.mask[i] = is_edge(marks_[i]) ? 1 : 0;
      return;
    }
    draw_edge_rows(image_, marks_, r_.x_size, r_.y_size, r_.drawing_mode, first, end,
                   edges_exact_ ? &edges_ : nullptr);
  }

  Sample* const image_;
  int* const response_;
  unsigned char* const marks_;
  const PixelBits& responding_;
  const PixelBits& edges_;
  const unsigned char* const lut_;
  const EdgeRequest& r_;
  const std::int64_t bands_;
  // The table laid out for the vector kernels of the response and of the
  // moments (on bytes, with the 37-pixel mask), once for all bands.
  ChunkedTable chunks_;
  bool chunked_ = false, moments_chunked_ = false;
  std::unique_ptr<BandedThinning> banded_;
  std::unique_ptr<std::uint32_t[]> row_work_;
  std::atomic<std::int64_t> responses_done_{0};
  std::atomic<bool> bands_cut_{true};
  // Set by the calling thread's last poll.
  std::atomic<bool> drawing_{false};
  bool edges_exact_ = true;
  StageScheduler* scheduler_ = nullptr;
};

// The edge strength on a team of threads: the response band by band, with
// each band's extremes taken while its rows are in the caches; once every
// band has responded (the response reads rows the rescale overwrites), the
// rescale of each band by the extremes of all. Polled until the rescale,
// which writes the image; false when stopped, with the image unchanged.
template <class Sample>
bool edge_strength_threaded(Sample* image, int* response, const unsigned char* lut,
                            const EdgeRequest& r, int thread_count, const Progress& progress) {
  const std::size_t width = static_cast<std::size_t>(r.x_size);
  const std::int64_t band = 16;
  const std::int64_t bands = (r.y_size + band - 1) / band;
  ChunkedTable chunks;
  const bool chunked = prepare_response_table<Sample>(lut, &chunks);
  std::unique_ptr<ResponseRange[]> ranges(new (std::nothrow) ResponseRange[bands]);
  ThreadTeam team(thread_count);
  StopPolls stop(progress);
  auto go_on = [&] { return stop.go_on(); };
  auto rows_of = [&](std::int64_t unit, int* first, int* end) {
    *first = static_cast<int>(unit * band);
    *end = static_cast<int>(std::min<std::int64_t>(r.y_size, unit * band + band));
  };
  const bool responded = team.run(
      bands,
      [&](std::int64_t unit) {
        int first, end;
        rows_of(unit, &first, &end);
        response_rows(r.three_by_three, image, response, lut, chunked ? &chunks : nullptr,
                      r.max_no, r.x_size, r.y_size, first, end, nullptr);
        if (ranges)
          ranges[unit] = response_range(response + first * width, (end - first) * width);
      },
      go_on);
  // The last poll: after it the image is written. (Helpers may have run
  // every unit: this one is always there.)
  if (!responded || !stop.go_on()) return false;
  const std::size_t pixels = width * static_cast<std::size_t>(r.y_size);
  if (!ranges) {
    rescale_responses(response, image, pixels);
    return true;
  }
  ResponseRange all = ranges[0];
  for (std::int64_t b = 1; b < bands; ++b) all = merge_ranges(all, ranges[b]);
  team.run(
      bands,
      [&](std::int64_t unit) {
        int first, end;
        rows_of(unit, &first, &end);
        rescale_stretch(response + first * width, image + first * width, (end - first) * width,
                        all);
      },
      [] { return true; });
  return true;
}

}  // namespace

template <class Sample>
EdgeOutcome detect_edges_in_place(Sample* image, const unsigned char* lut, const EdgeRequest& r,
                                  int threads, Shortage* shortage, const Progress& progress) {
  if (r.x_size <= 0 || r.y_size <= 0) return EdgeOutcome::kDone;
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
    return EdgeOutcome::kOutOfMemory;
  }
  // With the thinning's bands (threads), the maps and the bands' copies in
  // one block kept between calls, so that a call after other work finds its
  // pages faulted in (the C library gives large freed blocks back to the
  // system). Without the bands, and where that block cannot be had, each
  // map on its own, so that a shortage names the map.
  ScratchArray<std::uint64_t> block;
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
    block = take_scratch_array<std::uint64_t>(response_words + bit_words + (pixels + 7) / 8 +
                                              band_words);
    if (block) {
      response = reinterpret_cast<int*>(block.get());
      bits = block.get() + response_words;
      marks = reinterpret_cast<unsigned char*>(bits + bit_words);
      band_storage = bits + bit_words + (pixels + 7) / 8;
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
      return EdgeOutcome::kOutOfMemory;
    }
    response = own_response.get();
    marks = own_marks.get();
    bits = own_bits.get();
    advise_huge_pages(response, pixels * sizeof(int));
    advise_huge_pages(marks, pixels);
  }
  const PixelBits responding{bits, words};
  const PixelBits edges{bits != nullptr ? bits + bit_words / 2 : nullptr, words};
  const bool done = r.principle
                        ? edge_strength_threaded(image, response, lut, r, thread_count, progress)
                        : ThreadedEdges<Sample>(image, response, marks, responding, edges, lut, r)
                              .run(thread_count, band_storage, band_shape, progress);
  return done ? EdgeOutcome::kDone : EdgeOutcome::kStopped;
}

template EdgeOutcome detect_edges_in_place(unsigned char*, const unsigned char*, const EdgeRequest&,
                                           int, Shortage*, const Progress&);
template EdgeOutcome detect_edges_in_place(std::uint16_t*, const unsigned char*, const EdgeRequest&,
                                           int, Shortage*, const Progress&);

}  // namespace drovel
