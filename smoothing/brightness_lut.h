// Releasing a brightness similarity table by its handle.
#ifndef DROVEL_SMOOTHING_BRIGHTNESS_LUT_H
#define DROVEL_SMOOTHING_BRIGHTNESS_LUT_H

#include <cstdlib>

namespace drovel {

// The handle points 258 bytes into the block that setup_brightness_lut
// allocated.
inline void free_brightness_lut(unsigned char* lut) {
  if (lut != nullptr) std::free(lut - 258);
}

}  // namespace drovel

#endif
