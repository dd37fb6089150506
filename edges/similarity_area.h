// Similarity areas of the two edge masks, a row of pixels at a time, and
// their moments at one pixel. Weights come from the brightness similarity
// table: a member of brightness p weighs lut[c - p] against a centre c.
#ifndef DROVEL_EDGES_SIMILARITY_AREA_H
#define DROVEL_EDGES_SIMILARITY_AREA_H

#include <cstddef>

namespace drovel {

// Geometric threshold of the 3x3 mask.
constexpr int kSmallMaskThreshold = 730;

// Responses of `count` pixels of one row, the first at `centre`: max_no - n
// where the 37-pixel similarity area n is at most max_no, else 0. Reads
// three rows and three columns on every side of each pixel.
// Sample: unsigned char or std::uint16_t.
template <class Sample>
void disc_response_row(const Sample* centre, std::ptrdiff_t x_size, int count,
                       const unsigned char* lut, int max_no, int* response);

// The same with the 3x3 mask and its threshold 730; reads one pixel around.
template <class Sample>
void small_response_row(const Sample* centre, std::ptrdiff_t x_size, int count,
                        const unsigned char* lut, int* response);

struct FirstMoments {
  int x = 0, y = 0;  // sums of dx * w and dy * w
};

struct SecondMoments {
  int xx = 0, yy = 0, xy = 0;  // sums of dx^2 * w, dy^2 * w and dx * dy * w
};

struct Moments {
  FirstMoments first;
  SecondMoments second;
};

// Moments of the members' weights around the pixel at `centre`; dy counts
// downward, dx to the right, and the centre adds nothing.
template <class Sample>
Moments disc_moments(const Sample* centre, std::ptrdiff_t x_size, const unsigned char* lut);
template <class Sample>
Moments small_moments(const Sample* centre, std::ptrdiff_t x_size, const unsigned char* lut);

}  // namespace drovel

#endif
