// Literal smoothing, step by step as the method describes it: enlarge by
// copying rows then mirroring columns, walk the window with two cursors,
// sum in 64 bits, divide truncating.
#include "smoothing_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace oracle {
namespace {

// Smooths slices and volumes by direct summation, for 8-bit and 16-bit samples alike, to give
// reference values. The public overloads forward to slice_of or volume_of, which copy the input
// into a larger array with a mirrored border, build a spatial mask and walk it over the window
// around each sample. add_row gathers the weighted sums and result_of turns them into one output
// value. The brightness table comes from the caller and is addressed from its middle entry, so it
// must cover the differences the sample type allows.
int half_extent(bool flat, float dt) { return flat ? 1 : static_cast<int>(2.0f * dt) + 1; }

// Rows first, from the image; then columns of every enlarged row.
template <class T>
std::vector<T> enlarge_plane(const T* img, int X, int Y, int b) {
  const int W = X + 2 * b;
  const size_t row = sizeof(T) * X;
  std::vector<T> e(static_cast<size_t>(W) * (Y + 2 * b));
  for (int r = 0; r < Y; ++r) std::memcpy(&e[(size_t)(b + r) * W + b], img + (size_t)r * X, row);
  // Mirroring repeats the edge row itself: with b = 2, row 0 goes just above the image and row 1
  // above that. b must not exceed Y, or rows outside the image would be read.
  for (int j = 0; j < b; ++j) {
    std::memcpy(&e[(size_t)(b - 1 - j) * W + b], img + (size_t)j * X, row);
    std::memcpy(&e[(size_t)(b + Y + j) * W + b], img + (size_t)(Y - 1 - j) * X, row);
  }
  // Running over the border rows too fills the corners, so the rows have to be in place first.
  for (int k = 0; k < b; ++k)
    for (int l = 0; l < Y + 2 * b; ++l) {
      e[(size_t)l * W + b - 1 - k] = e[(size_t)l * W + b + k];
      e[(size_t)l * W + b + X + k] = e[(size_t)l * W + b + X - 1 - k];
    }
  return e;
}

// Averages the two middle values of an even-sized list and truncates: middles 10 and 13 give 11.
int middle_mean(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return static_cast<int>((v[n / 2 - 1] + v[n / 2]) * 0.5);
}

// One window row in step with the mask.
template <class T>
void add_row(const T*& p, const int*& m, int length, const std::uint8_t* lut, int c,
             std::int64_t& ws, std::int64_t& bs) {
  for (int a = 0; a < length; ++a) {
    const int v = *p++;
    // lut points at the table's middle, so c - v may be negative. One 16-bit sample can add 10000
    // * 65535 = 655350000 to bs, and four of those pass the largest 32-bit int.
    const std::int64_t w = static_cast<std::int64_t>(*m++) * lut[c - v];
    ws += w;
    bs += w * v;
  }
}

// neighbours is a callable, so its list is built only when too little weight is left without the
// centre. In a flat slice, one neighbour equal to the centre leaves at least 200 - 100 = 100,
// above the limit of 99, and the weighted mean is used.
template <class Neighbours>
int result_of(std::int64_t ws, std::int64_t bs, int c, bool exclude, std::int64_t centre_weight,
              std::int64_t limit, Neighbours neighbours) {
  // ws is 0 with the all-zero table of bt 0; the centre value is kept, as there is nothing to
  // divide by.
  if (!exclude) return ws == 0 ? c : static_cast<int>(bs / ws);
  if (ws - centre_weight <= limit) return middle_mean(neighbours());
  return static_cast<int>((bs - centre_weight * c) / (ws - centre_weight));
}

}  // namespace

namespace {

// Form 6 takes the sixth power of d / bt, any other form the square. With bt = 20 and d = 20, 100
// * exp(-1) = 36.78 is cut to 36; d = 0 gives 100.
std::vector<std::uint8_t> table_of(int bt, int form, int span) {
  std::vector<std::uint8_t> t(2 * span + 1, 0);
  if (bt == 0) return t;
  const double rec = 1.0 / bt;
  for (int d = -span; d <= span; ++d) {
    const double q = d * rec;
    const double x = form == 6 ? (q * q) * ((q * q) * (q * q)) : q * q;
    t[d + span] =
        static_cast<std::uint8_t>(static_cast<int>(static_cast<float>(100.0 * std::exp(-x))));
  }
  return t;
}

}  // namespace

std::vector<std::uint8_t> brightness_table(int bt, int form) { return table_of(bt, form, 256); }

std::vector<std::uint8_t> brightness_table_u16(int bt, int form) {
  return table_of(bt, form, 65535);
}

namespace {

template <class T>
std::vector<T> slice_of(const std::vector<T>& image, int X, int Y, bool flat, float dt_x,
                        float dt_y, const std::vector<std::uint8_t>& table, bool exclude) {
  const int rx = half_extent(flat, dt_x), ry = half_extent(flat, dt_y);
  const int b = std::max(rx, ry);
  const std::vector<T> e = enlarge_plane(image.data(), X, Y, b);
  const int W = X + 2 * b;
  std::vector<int> mask;
  for (int bb = -ry; bb <= ry; ++bb)
    for (int a = -rx; a <= rx; ++a) {
      if (flat) {
        mask.push_back(1);
        continue;
      }
      // Rounded to float before the division in double, which can change a truncated weight. With
      // dt_x = 4 the divisor is 32, and a = 4, bb = 0 gives 60.65, kept as 60.
      const double sx = static_cast<float>(2.0f * dt_x * dt_x);
      const double sy = static_cast<float>(2.0f * dt_y * dt_y);
      mask.push_back(static_cast<int>(100.0 * std::exp(-(a * a / sx + bb * bb / sy))));
    }
  const std::int64_t centre_weight = flat ? 100 : 10000, limit = flat ? 99 : 9999;
  const std::uint8_t* lut = table.data() + table.size() / 2;
  std::vector<T> out(image.size());
  size_t cursor = 0;
  for (int y = b; y < Y + b; ++y)
    for (int x = b; x < X + b; ++x) {
      const int c = e[(size_t)y * W + x];
      std::int64_t ws = 0, bs = 0;
      const T* p = &e[(size_t)(y - ry) * W + (x - rx)];
      const int* m = mask.data();
      for (int bb = 0; bb < 2 * ry + 1; ++bb) {
        add_row(p, m, 2 * rx + 1, lut, c, ws, bs);
        p += W - (2 * rx + 1);
      }
      out[cursor++] = static_cast<T>(result_of(ws, bs, c, exclude, centre_weight, limit, [&] {
        std::vector<int> n;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) n.push_back(e[(size_t)(y + dy) * W + x + dx]);
        return n;
      }));
    }
  return out;
}

template <class T>
std::vector<T> volume_of(const std::vector<T>& volume, int X, int Y, int Z, bool flat, float dt_x,
                         float dt_y, float dt_z, const std::vector<std::uint8_t>& table,
                         bool exclude) {
  const int rx = half_extent(flat, dt_x), ry = half_extent(flat, dt_y),
            rz = half_extent(flat, dt_z);
  const int b = std::max({rx, ry, rz});
  const int W = X + 2 * b, H = Y + 2 * b, D = Z + 2 * b;
  const size_t S = static_cast<size_t>(W) * H;
  std::vector<T> e(S * D);
  for (int z = 0; z < Z; ++z) {
    const std::vector<T> plane = enlarge_plane(volume.data() + (size_t)z * X * Y, X, Y, b);
    std::memcpy(&e[(size_t)(z + b) * S], plane.data(), S * sizeof(T));
  }
  // Whole planes are mirrored after their own x and y borders are filled, so the corners of the
  // volume come along. b must not exceed Z.
  for (int i = 0; i < b; ++i) {
    std::memcpy(&e[(size_t)(b - 1 - i) * S], &e[(size_t)(b + i) * S], S * sizeof(T));
    std::memcpy(&e[(size_t)(b + Z + i) * S], &e[(size_t)(b + Z - 1 - i) * S], S * sizeof(T));
  }
  std::vector<int> mask;
  const double sx = static_cast<float>(2.0f * dt_x * dt_x);
  const double sy = static_cast<float>(2.0f * dt_y * dt_y);
  const double sz = static_cast<float>(2.0f * dt_z * dt_z);
  for (int c = -rz; c <= rz; ++c)
    for (int bb = -ry; bb <= ry; ++bb)
      for (int a = -rx; a <= rx; ++a)
        mask.push_back(
            flat ? 1
                 : static_cast<int>(100.0 * std::exp(-(a * a / sx + bb * bb / sy + c * c / sz))));
  // The flat limit asks for two neighbours equal to the centre, where a slice is content with one.
  const std::int64_t centre_weight = flat ? 100 : 10000, limit = flat ? 199 : 19999;
  const std::uint8_t* lut = table.data() + table.size() / 2;
  std::vector<T> out(volume.size());
  size_t cursor = 0;
  for (int z = b; z < Z + b; ++z)
    for (int y = b; y < Y + b; ++y)
      for (int x = b; x < X + b; ++x) {
        const int c = e[z * S + (size_t)y * W + x];
        std::int64_t ws = 0, bs = 0;
        const T* p = &e[(z - rz) * S + (size_t)(y - ry) * W + (x - rx)];
        const int* m = mask.data();
        for (int cc = 0; cc < 2 * rz + 1; ++cc) {
          for (int bb = 0; bb < 2 * ry + 1; ++bb) {
            add_row(p, m, 2 * rx + 1, lut, c, ws, bs);
            p += W - (2 * rx + 1);
          }
          // Skipping the rows outside the window brings p to the same window corner one plane
          // further on.
          p += (size_t)(H - (2 * ry + 1)) * W;
        }
        out[cursor++] = static_cast<T>(result_of(ws, bs, c, exclude, centre_weight, limit, [&] {
          std::vector<int> n;
          for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy || dz) n.push_back(e[(z + dz) * S + (size_t)(y + dy) * W + x + dx]);
          return n;
        }));
      }
  return out;
}

}  // namespace

Bytes smooth_slice(const Bytes& image, int X, int Y, bool flat, float dt_x, float dt_y,
                   const std::vector<std::uint8_t>& table, bool exclude) {
  return slice_of(image, X, Y, flat, dt_x, dt_y, table, exclude);
}

// Differences reach 65535 either way, so the table must be the 131071-entry one.
Words smooth_slice(const Words& image, int X, int Y, bool flat, float dt_x, float dt_y,
                   const std::vector<std::uint8_t>& table, bool exclude) {
  return slice_of(image, X, Y, flat, dt_x, dt_y, table, exclude);
}

Bytes smooth_volume(const Bytes& volume, int X, int Y, int Z, bool flat, float dt_x, float dt_y,
                    float dt_z, const std::vector<std::uint8_t>& table, bool exclude) {
  return volume_of(volume, X, Y, Z, flat, dt_x, dt_y, dt_z, table, exclude);
}

Words smooth_volume(const Words& volume, int X, int Y, int Z, bool flat, float dt_x, float dt_y,
                    float dt_z, const std::vector<std::uint8_t>& table, bool exclude) {
  return volume_of(volume, X, Y, Z, flat, dt_x, dt_y, dt_z, table, exclude);
}

}  // namespace oracle
