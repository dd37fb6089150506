// The rescaling behind int_to_uchar, for any number of pixels.
#ifndef DROVEL_EDGES_EDGE_OUTPUT_H
#define DROVEL_EDGES_EDGE_OUTPUT_H

#include <cstddef>

namespace drovel {

// image[k] = (response[k] - min) * 255 / (max - min), truncated; all 0 when
// every response is the same.
void rescale_responses(const int* response, unsigned char* image, std::size_t size);

}  // namespace drovel

#endif
