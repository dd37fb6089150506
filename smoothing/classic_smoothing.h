// Pieces of the classic smoothing that the tests look at on their own.
#ifndef DROVEL_SMOOTHING_CLASSIC_SMOOTHING_H
#define DROVEL_SMOOTHING_CLASSIC_SMOOTHING_H

namespace drovel {

// Largest distance threshold whose sums stay within 32 bits.
constexpr float kClassicMaxThreshold = 15.0f;

// 1 for the flat block, else trunc(1.5 dt) + 1 with the product taken in
// double: 3.3333333f gives 5, where a single-precision product would give 6.
// dt must lie in (0, 15] on the Gaussian path.
int classic_half_extent(bool three_by_three, float dt);

// Fills the (2r + 1)^2 bytes trunc(100 exp(-(a^2 + b^2) / dt^2)), rows b
// from -r to r, columns a from -r to r, with dt^2 formed in double.
void classic_gaussian_mask(float dt, int r, unsigned char* mask);

}  // namespace drovel

#endif
