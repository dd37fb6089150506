// The brightness similarity table shared by every operation.
#include <cmath>
#include <cstdlib>

#include "drovel.h"

namespace {
constexpr int kBlockBytes = 516;
constexpr int kCentreOffset = 258;
}  // namespace

void setup_brightness_lut(unsigned char** lut, int bt, int form) {
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockBytes));
  if (block == nullptr) {
    *lut = nullptr;
    return;
  }
  unsigned char* centre = block + kCentreOffset;
  *lut = centre;
  // With bt 0 the reciprocal is infinite and d = 0 would give 0 * inf; the
  // table of a zero threshold is all zeros.
  const double reciprocal = bt == 0 ? 0.0 : 1.0 / bt;
  for (int d = -256; d <= 256; ++d) {
    if (bt == 0) {
      centre[d] = 0;
      continue;
    }
    const double q = d * reciprocal;
    const double q2 = q * q;
    const double x = form == 6 ? q2 * (q2 * q2) : q2;
    // Rounding to single precision first turns 99.9999984 into 100.
    const float v = static_cast<float>(100.0 * std::exp(-x));
    centre[d] = static_cast<unsigned char>(static_cast<int>(v));
  }
}

void free_brightness_lut(unsigned char* lut) {
  if (lut != nullptr) std::free(lut - kCentreOffset);
}
