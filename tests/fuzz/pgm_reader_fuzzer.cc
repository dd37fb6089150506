// libFuzzer target: the PGM reader on arbitrary bytes, at both depths.
// Beyond what the sanitizers catch, it stops on any result the reader must
// never give.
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

// The 16-bit samples as_u16 makes of a raster: the bytes widened, or the
// file's pairs most significant first.
void check_widened(drovel::PgmImage image) {
  const std::size_t pixels = static_cast<std::size_t>(image.x_size) * image.y_size;
  const std::size_t bytes = pixels * image.bytes_per_sample;
  unsigned char* raster = static_cast<unsigned char*>(std::malloc(bytes));
  check(raster != nullptr, "no copy of a small raster");
  std::memcpy(raster, image.pixels, bytes);
  unsigned short* samples = drovel::as_u16(image);
  check(samples != nullptr, "no 16-bit samples of a small raster");
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned expected = image.bytes_per_sample == 1
                                  ? raster[i]
                                  : static_cast<unsigned>(raster[2 * i] << 8 | raster[2 * i + 1]);
    check(samples[i] == expected, "a 16-bit sample that is not the file's");
  }
  std::free(raster);
  std::free(samples);
}

void read_at_depth(const std::uint8_t* data, std::size_t size, drovel::PgmDepth depth) {
  std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (in == nullptr) return;  // glibc refuses an empty buffer
  const drovel::PgmImage image = drovel::read_pgm(in, kMaxPixels, depth);
  std::fclose(in);
  const bool both = depth == drovel::PgmDepth::kBoth;
  check(!image.raster_read || static_cast<std::size_t>(image.bytes_read) <= size,
        "more pixel bytes read than there are");
  if (image.fault == drovel::PgmFault::kNone) {
    check(image.pixels != nullptr && image.detail.empty(), "an image without pixels");
    check(image.x_size >= 1 && image.y_size >= 1 &&
              static_cast<long long>(image.x_size) * image.y_size <= kMaxPixels,
          "sizes outside the limits");
    check(image.max_value >= 1 && image.max_value <= (both ? 65535 : 255),
          "maximum grey value outside the depth's range");
    check(image.bytes_per_sample == (image.max_value > 255 ? 2 : 1),
          "bytes per sample that do not follow the maximum grey value");
    const std::size_t bytes =
        static_cast<std::size_t>(image.x_size) * image.y_size * image.bytes_per_sample;
    check(image.raster_read && static_cast<std::size_t>(image.bytes_read) == bytes,
          "a raster not read whole");
    // The raster is bytes of the input, after the magic number at least.
    check(bytes + 2 < size && memmem(data + 2, size - 2, image.pixels, bytes) != nullptr,
          "pixels that are not in the input");
    if (both) {
      check_widened(image);  // frees the raster
    } else {
      std::free(image.pixels);
    }
  } else {
    check(image.pixels == nullptr && !image.detail.empty(), "a fault without its detail");
    // Memory streams neither fail to read nor run short of 128 KiB.
    check(image.fault != drovel::PgmFault::kRead && image.fault != drovel::PgmFault::kMemory,
          "a read or memory fault on a memory stream");
    check(!both || image.fault != drovel::PgmFault::kDepth, "a depth refused where both are read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_at_depth(data, size, drovel::PgmDepth::kBytes);
  read_at_depth(data, size, drovel::PgmDepth::kBoth);
  return 0;
}
