// The vector kernel of the drawing: the pixels of a word of bits a vector
// at a time, each vector a select between black, white and the pixels as
// they are, from masks loaded from the bits.
#include "edges/draw_kernel.h"

#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edges/draw_kernel.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
template <class Sample>
void draw_words_impl(Sample* out, const std::uint64_t* black, const std::uint64_t* white,
                     int count) {
  draw_words_plain(out, black, white, count);
}
#else
template <class Sample>
void draw_words_impl(Sample* out, const std::uint64_t* black, const std::uint64_t* white,
                     int count) {
  // At most a word of pixels per vector, so that a vector's bits are a
  // piece of one word.
  const hn::CappedTag<Sample, 64> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const std::uint64_t lane_bits = lanes == 64 ? ~0ull : (1ull << lanes) - 1;
  const auto white_pixels = hn::Set(d, std::numeric_limits<Sample>::max());
  for (int w = 0; w * 64 < count; ++w) {
    if ((black[w] | white[w]) == 0) continue;
    Sample* pixels = out + w * 64;
    const int in_word = count - w * 64 < 64 ? count - w * 64 : 64;
    int k = 0;
    for (; k + lanes <= in_word; k += lanes) {
      const std::uint64_t b = black[w] >> k & lane_bits, c = white[w] >> k & lane_bits;
      if ((b | c) == 0) continue;
      // The mask loads read bits in the order of the bytes in memory,
      // which on the little-endian targets is that of the word.
      std::uint8_t b_bytes[8], c_bytes[8];
      std::memcpy(b_bytes, &b, 8);
      std::memcpy(c_bytes, &c, 8);
      auto v = hn::LoadU(d, pixels + k);
      v = hn::IfThenElse(hn::LoadMaskBits(d, c_bytes), white_pixels, v);
      v = hn::IfThenZeroElse(hn::LoadMaskBits(d, b_bytes), v);
      hn::StoreU(v, d, pixels + k);
    }
    // The pixels after the last whole vector of the row, one by one: a
    // vector would reach into the next row.
    if (k < in_word) draw_word_plain(pixels + k, black[w] >> k, white[w] >> k);
  }
}
#endif

void draw_words(unsigned char* out, const std::uint64_t* black, const std::uint64_t* white,
                int count) {
  draw_words_impl(out, black, white, count);
}
void draw_words_u16(std::uint16_t* out, const std::uint64_t* black, const std::uint64_t* white,
                    int count) {
  draw_words_impl(out, black, white, count);
}

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(draw_words);
HWY_EXPORT(draw_words_u16);

void draw_words(unsigned char* out, const std::uint64_t* black, const std::uint64_t* white,
                int count) {
  HWY_DYNAMIC_DISPATCH(draw_words)(out, black, white, count);
}

void draw_words(std::uint16_t* out, const std::uint64_t* black, const std::uint64_t* white,
                int count) {
  HWY_DYNAMIC_DISPATCH(draw_words_u16)(out, black, white, count);
}

}  // namespace drovel
#endif
