// The edge operation on a plain buffer, for C++ callers.
#include "common/scratch.h"
#include "drovel.h"
#include "edges/edge_detection.h"

void drovel_edges_threaded(int three_by_three, unsigned char* image, int principle, int thin,
                           int max_no, int bt, int x_size, int y_size, int drawing_mode,
                           int threads) {
  if (image == nullptr || x_size <= 0 || y_size <= 0) return;
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, bt, 6);
  if (lut == nullptr) {
    drovel::report_out_of_memory();
    return;
  }
  const drovel::EdgeRequest request{
      three_by_three != 0, principle != 0, thin != 0, max_no, x_size, y_size, drawing_mode};
  drovel::Shortage shortage;
  if (!drovel::detect_edges_in_place(image, lut, request, threads, &shortage)) {
    drovel::report_out_of_memory();
  }
  free_brightness_lut(lut);
}
