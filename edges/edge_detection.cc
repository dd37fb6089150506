// Edge detection or edge strength of one image.
#include "edge_detection.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "../smoothing/slice_smoothing.h"
#include "drovel.h"
#include "edge_output.h"

namespace drovel {

bool detect_edges_in_place(unsigned char* image, const unsigned char* lut,
                           const EdgeRequest& r) {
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
