// libFuzzer target: the PGM reader on arbitrary bytes. Beyond what the
// sanitizers catch, it stops on any result the reader must never give.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pgm/pgm_reader.h"

namespace {

// Small, so that headers declaring the most pixels stay cheap to refuse.
constexpr int kMaxPixels = 1 << 16;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (in == nullptr) return 0;  // glibc refuses an empty buffer
  const drovel::PgmImage image = drovel::read_pgm(in, kMaxPixels);
  std::fclose(in);
  check(!image.raster_read || static_cast<std::size_t>(image.bytes_read) <= size,
        "more pixel bytes read than there are");
  if (image.fault == drovel::PgmFault::kNone) {
    check(image.pixels != nullptr && image.detail.empty(), "an image without pixels");
    check(image.x_size >= 1 && image.y_size >= 1 &&
              static_cast<long long>(image.x_size) * image.y_size <= kMaxPixels,
          "sizes outside the limits");
    check(image.max_value >= 1 && image.max_value <= 255, "maximum grey value outside 1..255");
    const std::size_t pixels = static_cast<std::size_t>(image.x_size) * image.y_size;
    check(image.raster_read && static_cast<std::size_t>(image.bytes_read) == pixels,
          "a raster not read whole");
    // The pixels are bytes of the input, after the magic number at least.
    check(pixels + 2 < size && memmem(data + 2, size - 2, image.pixels, pixels) != nullptr,
          "pixels that are not in the input");
    std::free(image.pixels);
  } else {
    check(image.pixels == nullptr && !image.detail.empty(), "a fault without its detail");
    // Memory streams neither fail to read nor run short of 64 KiB.
    check(image.fault != drovel::PgmFault::kRead && image.fault != drovel::PgmFault::kMemory,
          "a read or memory fault on a memory stream");
  }
  return 0;
}
