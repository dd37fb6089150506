// The classic smoothing, its refusals returned rather than ended on, and
// the pieces of it that the tests look at on their own.
#ifndef DROVEL_SMOOTHING_CLASSIC_SMOOTHING_H
#define DROVEL_SMOOTHING_CLASSIC_SMOOTHING_H

#include "common/function_ref.h"
#include "common/scratch.h"
#include "drovel_c.h"

namespace drovel {

// Largest distance threshold whose sums stay within 32 bits.
constexpr float kClassicMaxThreshold = DROVEL_CLASSIC_DT_MAX;

// Why the classic smoothing left an image untouched.
enum class ClassicRefusal {
  kNone,
  kThresholdTooBig,       // dt above kClassicMaxThreshold
  kThresholdNotANumber,   // dt NaN
  kThresholdNotPositive,  // dt 0 or less for the Gaussian mask
  kMaskTooBig,            // the image narrower or lower than the mask's 2r + 1
  kOutOfMemory,           // *shortage says what could not be had
  kStopped,               // go_on() said stop: the image is as it was
};

// The classic smoothing of one image in place, its limits tested before
// anything is touched. Sample: unsigned char, or std::uint16_t with a
// table of setup_brightness_lut_u16. go_on, when given, is asked after
// each row whether to go on.
template <class Sample>
ClassicRefusal smooth_classic(bool three_by_three, Sample* image, float dt, int x_size, int y_size,
                              const unsigned char* lut, Shortage* shortage,
                              FunctionRef<bool()> go_on = nullptr);

// 1 for the flat block, else trunc(1.5 dt) + 1 with the product taken in
// double: 3.3333333f gives 5, where a single-precision product would give 6.
// dt must lie in (0, 15] on the Gaussian path.
int classic_half_extent(bool three_by_three, float dt);

// Fills the (2r + 1)^2 bytes trunc(100 exp(-(a^2 + b^2) / dt^2)), rows b
// from -r to r, columns a from -r to r, with dt^2 formed in double.
void classic_gaussian_mask(float dt, int r, unsigned char* mask);

}  // namespace drovel

#endif
