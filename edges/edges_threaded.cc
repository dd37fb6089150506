// The edge operation on a plain buffer of 8- or 16-bit samples, for C++
// callers.
#include <cstdint>

#include "common/scratch.h"
#include "drovel.h"
#include "edges/edge_detection.h"

namespace {

// Both sample widths share this body. `setup` and `release` must be a matching pair, since the
// table one allocates is handed to the other.
template <class Sample>
void detect_edges(int three_by_three, Sample* image, int principle, int thin, int max_no, int bt,
                  int x_size, int y_size, int drawing_mode, int threads,
                  void (*setup)(unsigned char**, int, int), void (*release)(unsigned char*)) {
  // Returns before `setup` runs, so there is no table to release on this path.
  if (image == nullptr || x_size <= 0 || y_size <= 0) return;
  // `setup` returns nothing, so a pointer still null after the call is the only sign that it
  // failed.
  unsigned char* lut = nullptr;
  setup(&lut, bt, 6);
  if (lut == nullptr) {
    drovel::report_out_of_memory();
    return;
  }
  // `bt` is not in the request: it reaches the detection only through the table. Any nonzero flag,
  // 2 as well as 1, counts as true.
  const drovel::EdgeRequest request{
      three_by_three != 0, principle != 0, thin != 0, max_no, x_size, y_size, drawing_mode};
  drovel::Shortage shortage;
  // A failed run is reported but does not return early, so the table is released either way.
  if (drovel::detect_edges_in_place(image, lut, request, threads, &shortage) !=
      drovel::EdgeOutcome::kDone) {
    drovel::report_out_of_memory();
  }
  release(lut);
}

}  // namespace

void drovel_edges_threaded(int three_by_three, unsigned char* image, int principle, int thin,
                           int max_no, int bt, int x_size, int y_size, int drawing_mode,
                           int threads) {
  detect_edges(three_by_three, image, principle, thin, max_no, bt, x_size, y_size, drawing_mode,
               threads, setup_brightness_lut, free_brightness_lut);
}

void drovel_edges_threaded_u16(int three_by_three, unsigned short* image, int principle, int thin,
                               int max_no, int bt, int x_size, int y_size, int drawing_mode,
                               int threads) {
  // The cast makes `Sample` deduce as `std::uint16_t`; the samples themselves are not converted or
  // copied.
  detect_edges(three_by_three, reinterpret_cast<std::uint16_t*>(image), principle, thin, max_no, bt,
               x_size, y_size, drawing_mode, threads, setup_brightness_lut_u16,
               free_brightness_lut_u16);
}
