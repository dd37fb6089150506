// The thinning scan, with a choice of how it finds the pixels to visit:
// every edge pixel the raster scan reaches, or only those whose
// neighbourhood has changed since their last visit. Both give the same map.
#ifndef DROVEL_EDGES_EDGE_THINNING_H
#define DROVEL_EDGES_EDGE_THINNING_H

namespace drovel {

enum class ThinningScan { kEveryEdgePixel, kChangedNeighbourhoods };

// Returns the scan it ran: the second needs two bits per pixel, and falls
// back to the first when they cannot be allocated.
ThinningScan thin_marks(const int* response, unsigned char* marks, int x_size, int y_size,
                        ThinningScan scan);

}  // namespace drovel

#endif
