// The brightness similarity table shared by every operation.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "drovel.h"

namespace {
constexpr int kBlockBytes = 516;
constexpr int kCentreOffset = 258;
constexpr int kMaxDifferenceU16 = 65535;

// The entry for difference d: trunc(single(100 exp(-x))), x = (d/bt)^2 or
// its cube. bt must not be 0.
unsigned char entry(int d, double reciprocal, int form, double* x_out) {
  const double q = d * reciprocal;
  const double q2 = q * q;
  const double x = form == 6 ? q2 * (q2 * q2) : q2;
  *x_out = x;
  // Rounding to single precision first turns 99.9999984 into 100.
  const float v = static_cast<float>(100.0 * std::exp(-x));
  return static_cast<unsigned char>(static_cast<int>(v));
}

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
  if (bt == 0) {
    std::memset(block, 0, kBlockBytes);
    return;
  }
  const double reciprocal = 1.0 / bt;
  // The entries of d and -d are the same, and past x = 50 every one is 0
  // (100 exp(-x) < 2e-20): the exponential is formed only where it counts.
  int d = 0;
  for (; d <= 256; ++d) {
    double x;
    centre[d] = centre[-d] = entry(d, reciprocal, form, &x);
    if (x >= 50) break;
  }
  for (++d; d <= 256; ++d) centre[d] = centre[-d] = 0;
}

void setup_brightness_lut_u16(unsigned char** lut, int bt, int form) {
  auto* block = static_cast<unsigned char*>(std::calloc(2 * kMaxDifferenceU16 + 1, 1));
  if (block == nullptr) {
    *lut = nullptr;
    return;
  }
  unsigned char* centre = block + kMaxDifferenceU16;
  *lut = centre;
  if (bt == 0) return;  // all zeros, as for bytes
  const double reciprocal = 1.0 / bt;
  for (int d = 0; d <= kMaxDifferenceU16; ++d) {
    double x;
    centre[d] = centre[-d] = entry(d, reciprocal, form, &x);
    // Past x = 50, 100 exp(-x) < 2e-20: every further entry is 0, as the
    // block already holds.
    if (x >= 50) break;
  }
}

void free_brightness_lut_u16(unsigned char* lut) {
  if (lut != nullptr) std::free(lut - kMaxDifferenceU16);
}

void free_brightness_lut(unsigned char* lut) {
  if (lut != nullptr) std::free(lut - kCentreOffset);
}
