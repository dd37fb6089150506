// Drawing pixels from words of bits, by the vector kernel: a whole vector
// of pixels per select instead of one store per pixel.
#ifndef DROVEL_EDGES_DRAW_KERNEL_H
#define DROVEL_EDGES_DRAW_KERNEL_H

#include <cstdint>
#include <limits>

namespace drovel {

// Pixels out[0, count) from one bit each (bit k % 64 of word k / 64):
// 0 where the bit of `black` is set, else the type's white where the bit
// of `white` is set, else unchanged; the bits past `count` are clear.
// Writes nothing else, so that rows beside them can be drawn by other
// threads at the same time; words without bits are not touched.
void draw_words(unsigned char* out, const std::uint64_t* black, const std::uint64_t* white,
                int count);
void draw_words(std::uint16_t* out, const std::uint64_t* black, const std::uint64_t* white,
                int count);

// The pixels of one word one by one, only those whose bits are set (none
// past the caller's pixels); below, the plain loop of draw_words.
template <class Sample>
inline void draw_word_plain(Sample* out, std::uint64_t black, std::uint64_t white) {
  for (std::uint64_t bits = black | white; bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctzll(bits);
    out[k] = (black >> k & 1) != 0 ? Sample{0} : std::numeric_limits<Sample>::max();
  }
}

template <class Sample>
inline void draw_words_plain(Sample* out, const std::uint64_t* black, const std::uint64_t* white,
                             int count) {
  for (int w = 0; w * 64 < count; ++w) draw_word_plain(out + w * 64, black[w], white[w]);
}

}  // namespace drovel

#endif
