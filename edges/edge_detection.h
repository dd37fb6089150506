// The whole edge operation on an image in place, as the host's native
// method runs it on the array elements.
#ifndef DROVEL_EDGES_EDGE_DETECTION_H
#define DROVEL_EDGES_EDGE_DETECTION_H

#include <cstdint>

#include "common/progress.h"
#include "common/scratch.h"

namespace drovel {

struct EdgeRequest {
  bool three_by_three;  // the 3x3 mask, else the 37-pixel mask
  bool principle;       // write the rescaled response instead of edges
  bool thin;            // thin the edges before drawing
  int max_no;           // geometric threshold of the 37-pixel mask
  int x_size, y_size;
  int drawing_mode;  // 0: black edges in a white ring; else black edges only
  // Set: the edge pixels go there as 1, the others as 0 (x_size * y_size
  // bytes), and the image is not written.
  unsigned char* mask = nullptr;
};

enum class EdgeOutcome { kDone, kOutOfMemory, kStopped };

// Runs the request on `image` with the sixth-power table `lut`, on `threads`
// threads (0: as many as pay off, up to one per core): the response,
// localisation and drawing share out their rows, and on more than one
// thread the thinning runs in bands (see banded_thinning.h), else behind
// the localisation. The result does not depend on the thread count. The
// maps are allocated before the image is written; when they cannot be,
// returns kOutOfMemory with the image unchanged and *shortage naming the
// map, for the caller to report. Sizes of 0 or less leave the image
// unchanged.
// A `progress` that takes polls is polled (StopPolls) on the calling thread
// between bands of rows until the output is first written, and not after:
// a stop returns kStopped with the image (the mask) unchanged.
// Sample: unsigned char, or std::uint16_t with a table of
// setup_brightness_lut_u16.
template <class Sample>
EdgeOutcome detect_edges_in_place(Sample* image, const unsigned char* lut,
                                  const EdgeRequest& request, int threads, Shortage* shortage,
                                  const Progress& progress = Progress{});

}  // namespace drovel

#endif
