// Border extension by mirroring with the edge pixel repeated.
#ifndef DROVEL_SMOOTHING_MIRROR_BORDER_H
#define DROVEL_SMOOTHING_MIRROR_BORDER_H

#include <cstddef>

namespace drovel {

// The mirror m_n(t) applied as often as it takes to land in [0, n): a
// reflection of period 2n. Equal to one mirror wherever -n <= t < 2n, so
// images narrower than the border get a sound border too. n must be > 0.
inline std::ptrdiff_t mirror_index(std::ptrdiff_t t, std::ptrdiff_t n) {
  std::ptrdiff_t p = t % (2 * n);
  if (p < 0) p += 2 * n;
  return p < n ? p : 2 * n - 1 - p;
}

// Writes the (width + 2 border) x (height + 2 border) enlarged copy of the
// plane `src` into `dst`. width and height must be > 0.
void mirror_plane(const unsigned char* src, int width, int height, int border, unsigned char* dst);

// The same for a volume, larger by `border` on all six faces.
void mirror_volume(const unsigned char* src, int width, int height, int depth, int border,
                   unsigned char* dst);

}  // namespace drovel

#endif
