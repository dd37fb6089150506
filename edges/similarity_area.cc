// The similarity areas, member by member with fixed offsets from the centre
// (the moments are inline in the header). The table pointer is moved to the
// centre's brightness c once per pixel, so a member of brightness p weighs
// weight[-p] = lut[c - p].
#include "edges/similarity_area.h"

#include <cstdint>

namespace drovel {

template <class Sample>
void disc_response_row(const Sample* centre, std::ptrdiff_t x_size, int count,
                       const unsigned char* lut, int max_no, int* response) {
  for (int i = 0; i < count; ++i) {
    const Sample* p = centre + i;
    const unsigned char* weight = lut + p[0];
    const Sample* r = p - 3 * x_size;
    int n = 100;  // the centre itself, never looked up
    n += weight[-r[-1]] + weight[-r[0]] + weight[-r[1]];
    r += x_size;
    n += weight[-r[-2]] + weight[-r[-1]] + weight[-r[0]] + weight[-r[1]] + weight[-r[2]];
    r += x_size;
    n += weight[-r[-3]] + weight[-r[-2]] + weight[-r[-1]] + weight[-r[0]] + weight[-r[1]] +
         weight[-r[2]] + weight[-r[3]];
    r += x_size;
    n += weight[-r[-3]] + weight[-r[-2]] + weight[-r[-1]] + weight[-r[1]] + weight[-r[2]] +
         weight[-r[3]];
    r += x_size;
    n += weight[-r[-3]] + weight[-r[-2]] + weight[-r[-1]] + weight[-r[0]] + weight[-r[1]] +
         weight[-r[2]] + weight[-r[3]];
    r += x_size;
    n += weight[-r[-2]] + weight[-r[-1]] + weight[-r[0]] + weight[-r[1]] + weight[-r[2]];
    r += x_size;
    n += weight[-r[-1]] + weight[-r[0]] + weight[-r[1]];
    response[i] = n <= max_no ? max_no - n : 0;
  }
}

template <class Sample>
void small_response_row(const Sample* centre, std::ptrdiff_t x_size, int count,
                        const unsigned char* lut, int* response) {
  for (int i = 0; i < count; ++i) {
    const Sample* p = centre + i;
    const unsigned char* weight = lut + p[0];
    const Sample* up = p - x_size;
    const Sample* down = p + x_size;
    int n = 100;
    n += weight[-up[-1]] + weight[-up[0]] + weight[-up[1]];
    n += weight[-p[-1]] + weight[-p[1]];
    n += weight[-down[-1]] + weight[-down[0]] + weight[-down[1]];
    response[i] = n <= kSmallMaskThreshold ? kSmallMaskThreshold - n : 0;
  }
}

template void disc_response_row(const unsigned char*, std::ptrdiff_t, int, const unsigned char*,
                                int, int*);
template void disc_response_row(const std::uint16_t*, std::ptrdiff_t, int, const unsigned char*,
                                int, int*);
template void small_response_row(const unsigned char*, std::ptrdiff_t, int, const unsigned char*,
                                 int*);
template void small_response_row(const std::uint16_t*, std::ptrdiff_t, int, const unsigned char*,
                                 int*);

}  // namespace drovel
