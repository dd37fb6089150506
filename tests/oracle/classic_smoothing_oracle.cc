// Literal classic smoothing, step by step: half-extent from 1.5 dt in double,
// enlarge by copying rows then mirroring columns, a mask from dt^2 in double,
// the window walked with two cursors, 32-bit sums, the centre always taken
// out, the median where the neighbours weigh nothing.
#include "classic_smoothing_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace oracle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds b pixels on each side so that a window centred on a border pixel still has data. The
// outermost row or column is itself repeated: with b = 2, the two rows above the image hold its
// rows 1 and 0, top to bottom. X and Y must be at least b.
Bytes enlarge(const Bytes& img, int X, int Y, int b) {
  const int W = X + 2 * b;
  Bytes e(static_cast<std::size_t>(W) * (Y + 2 * b));
  auto at = [&](int x, int y) -> std::uint8_t& { return e[static_cast<std::size_t>(y) * W + x]; };
  for (int r = 0; r < Y; ++r)
    for (int c = 0; c < X; ++c) at(b + c, b + r) = img[static_cast<std::size_t>(r) * X + c];
  for (int j = 0; j < b; ++j)
    for (int c = 0; c < X; ++c) {
      at(b + c, b - 1 - j) = img[static_cast<std::size_t>(j) * X + c];
      at(b + c, b + Y + j) = img[static_cast<std::size_t>(Y - 1 - j) * X + c];
    }
  // Has to come after the row copies: it runs over the full enlarged height, so the corners are
  // mirrored from rows filled just above.
  for (int k = 0; k < b; ++k)
    for (int l = 0; l < Y + 2 * b; ++l) {
      at(b - 1 - k, l) = at(b + k, l);
      at(b + X + k, l) = at(b + X - 1 - k, l);
    }
  return e;
}

int median_of_neighbours(const Bytes& e, int W, int x, int y) {
  std::vector<int> v;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) v.push_back(e[static_cast<std::size_t>(y + dy) * W + x + dx]);
  std::sort(v.begin(), v.end());
  return (v[3] + v[4]) / 2;
}

}  // namespace

Bytes classic_smooth(const Bytes& image, int X, int Y, bool flat, float dt, const Bytes& table) {
  // The cast truncates before 1 is added: dt = 4 gives r = 7 and a window 15 wide.
  const int r = flat ? 1 : static_cast<int>(1.5 * static_cast<double>(dt)) + 1;
  const int n = 2 * r + 1;
  std::vector<int> mask;
  const double dt2 = static_cast<double>(dt) * dt;
  for (int b = -r; b <= r; ++b)
    for (int a = -r; a <= r; ++a)
      mask.push_back(flat ? 1 : static_cast<int>(100.0 * std::exp(-(a * a + b * b) / dt2)));
  const std::int32_t centre_weight = flat ? 100 : 10000;

  const Bytes e = enlarge(image, X, Y, r);
  const int W = X + 2 * r;
  // Shifted to the entry for difference 0, so c - v, from -255 to 255, can index it directly.
  const std::uint8_t* lut = table.data() + 256;
  Bytes out;
  for (int y = r; y < Y + r; ++y)
    for (int x = r; x < X + r; ++x) {
      const int c = e[static_cast<std::size_t>(y) * W + x];
      std::int32_t ws = 0, bs = 0;
      const std::uint8_t* p = &e[static_cast<std::size_t>(y - r) * W + (x - r)];
      const int* m = mask.data();
      for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
          const int v = *p++;
          const std::int32_t w = *m++ * lut[c - v];
          ws += w;
          bs += w * v;
        }
        p += W - n;
      }
      // Example on the flat path, with 100 in the table for difference 0: c = 10 and one neighbour
      // of 20 weighing 100 give ws = 200, bs = 3000, d = 100 and a result of (3000 - 1000) / 100 =
      // 20.
      const std::int32_t d = ws - centre_weight;
      const int result = d == 0 ? median_of_neighbours(e, W, x, y) : (bs - centre_weight * c) / d;
      out.push_back(static_cast<std::uint8_t>(result));
    }
  return out;
}

}  // namespace oracle
