// The floor the slice smoothing is measured against: every window term
// (each nonzero spatial weight but the centre's, which the mirror kernel
// never looks up) at the cost one term takes in the kernel's inner loop
// with nothing else counted: no border copy, no finishing, no memory
// traffic beyond the caches. That cost is measured in the same process on
// a long window (dt 8, 1224 terms per pixel) over a 256 x 256 image, where
// everything but the terms is below 1 % of the time; the fastest of 9 runs.
#ifndef DROVEL_BENCH_SMOOTHING_FLOOR_H
#define DROVEL_BENCH_SMOOTHING_FLOOR_H

namespace bench {

struct SmoothingFloor {
  double seconds_per_term = 0;
  double ghz = 0;  // 0 where the clock is not measured (not x86-64)
};

// Nonzero window terms but the centre, of the flat block or the Gaussian
// window of dt on both axes.
int window_terms(bool flat, float dt);

// Measures the cost of a term with the square-form table `lut`.
SmoothingFloor measure_smoothing_floor(const unsigned char* lut);

// The floor of smoothing an x_size x y_size slice.
double floor_seconds(const SmoothingFloor& floor, int x_size, int y_size, bool flat, float dt);

}  // namespace bench

#endif
