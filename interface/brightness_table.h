// The brightness similarity table of a call, of the sample type's width,
// freed on every way out.
#ifndef DROVEL_INTERFACE_BRIGHTNESS_TABLE_H
#define DROVEL_INTERFACE_BRIGHTNESS_TABLE_H

#include <cstdint>
#include <type_traits>

#include "drovel.h"

namespace drovel {

template <class Sample>
class BrightnessTable {
 public:
  static constexpr bool kWide = sizeof(Sample) == 2;
  // The block setup_brightness_lut allocates, for messages.
  static constexpr std::size_t kBytes = kWide ? 2 * 65535 + 1 : 516;

  BrightnessTable(int bt, int form) {
    if (kWide) {
      setup_brightness_lut_u16(&lut_, bt, form);
    } else {
      setup_brightness_lut(&lut_, bt, form);
    }
  }
  ~BrightnessTable() {
    if (kWide) {
      free_brightness_lut_u16(lut_);
    } else {
      free_brightness_lut(lut_);
    }
  }
  BrightnessTable(const BrightnessTable&) = delete;
  BrightnessTable& operator=(const BrightnessTable&) = delete;

  // Null when the table could not be allocated.
  const unsigned char* lut() const { return lut_; }

 private:
  unsigned char* lut_ = nullptr;
};

}  // namespace drovel

#endif
