// Border extension by mirroring with the edge pixel repeated.
#ifndef DROVEL_SMOOTHING_MIRROR_BORDER_H
#define DROVEL_SMOOTHING_MIRROR_BORDER_H

#include <cstddef>
#include <cstring>

namespace drovel {

// The mirror m_n(t) applied as often as it takes to land in [0, n): a
// reflection of period 2n. Equal to one mirror wherever -n <= t < 2n, so
// images narrower than the border get a sound border too. n must be > 0.
inline std::ptrdiff_t mirror_index(std::ptrdiff_t t, std::ptrdiff_t n) {
  std::ptrdiff_t p = t % (2 * n);
  if (p < 0) p += 2 * n;
  return p < n ? p : 2 * n - 1 - p;
}

// Rows first .. end - 1 of the enlarged copy below, so that threads can
// share the copy out.
template <class Sample>
void mirror_plane_rows(const Sample* src, int width, int height, int border, Sample* dst,
                       std::ptrdiff_t first, std::ptrdiff_t end) {
  const std::ptrdiff_t w = width, b = border;
  const std::ptrdiff_t stride = w + 2 * b;
  for (std::ptrdiff_t row = first; row < end; ++row) {
    const Sample* from = src + mirror_index(row - b, height) * w;
    Sample* to = dst + row * stride;
    std::memcpy(to + b, from, static_cast<std::size_t>(w) * sizeof(Sample));
    for (std::ptrdiff_t k = 0; k < b; ++k) {
      to[b - 1 - k] = from[mirror_index(-1 - k, w)];
      to[b + w + k] = from[mirror_index(w + k, w)];
    }
  }
}

// Writes the (width + 2 border) x (height + 2 border) enlarged copy of the
// plane `src` into `dst`. width and height must be > 0.
template <class Sample>
void mirror_plane(const Sample* src, int width, int height, int border, Sample* dst) {
  mirror_plane_rows(src, width, height, border, dst, 0,
                    static_cast<std::ptrdiff_t>(height) + 2 * static_cast<std::ptrdiff_t>(border));
}

// The same for a volume, larger by `border` on all six faces.
template <class Sample>
void mirror_volume(const Sample* src, int width, int height, int depth, int border, Sample* dst) {
  const std::ptrdiff_t b = border;
  const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(width) * height;
  const std::ptrdiff_t enlarged_plane = (width + 2 * b) * (height + 2 * b);
  for (std::ptrdiff_t z = 0; z < depth; ++z) {
    mirror_plane(src + z * plane, width, height, border, dst + (z + b) * enlarged_plane);
  }
  // Border slices are copies of whole enlarged slices, their borders included.
  const std::size_t slice_bytes = static_cast<std::size_t>(enlarged_plane) * sizeof(Sample);
  for (std::ptrdiff_t k = 0; k < b; ++k) {
    const std::ptrdiff_t before = b - 1 - k, after = b + depth + k;
    std::memcpy(dst + before * enlarged_plane,
                dst + (b + mirror_index(before - b, depth)) * enlarged_plane, slice_bytes);
    std::memcpy(dst + after * enlarged_plane,
                dst + (b + mirror_index(after - b, depth)) * enlarged_plane, slice_bytes);
  }
}

}  // namespace drovel

#endif
