// Helpers for the edge tests: hand-made tables, small readable grids of
// marks and responses, and maps the routines write into.
#ifndef DROVEL_TESTS_EDGE_FIXTURES_H
#define DROVEL_TESTS_EDGE_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace test {

using Ints = std::vector<int>;

// A table of 513 entries for d = -256..256 that the routines read through
// its middle; every entry starts at `fill`.
class CustomTable {
 public:
  explicit CustomTable(int fill) : entries_(513, static_cast<std::uint8_t>(fill)) {}
  CustomTable& set(int d, int weight) {
    entries_[d + 256] = static_cast<std::uint8_t>(weight);
    return *this;
  }
  const unsigned char* get() const { return entries_.data() + 256; }

 private:
  std::vector<std::uint8_t> entries_;
};

// Rows of equal length; '.' stands for `dot`, a digit for its value.
inline Bytes grid_bytes(const std::vector<std::string>& rows, int dot) {
  Bytes out;
  for (const auto& r : rows)
    for (char c : r) out.push_back(static_cast<std::uint8_t>(c == '.' ? dot : c - '0'));
  return out;
}

inline Ints grid_ints(const std::vector<std::string>& rows) {
  Ints out;
  for (const auto& r : rows)
    for (char c : r) out.push_back(c == '.' ? 0 : c - '0');
  return out;
}

// A mark map written back as rows: '.' for 100, the digit for marks 0..9,
// '?' for anything else.
inline std::vector<std::string> mark_rows(const Bytes& marks, int x_size) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < marks.size(); i += static_cast<size_t>(x_size)) {
    std::string r;
    for (int x = 0; x < x_size; ++x) {
      const int m = marks[i + static_cast<size_t>(x)];
      r += m == 100 ? '.' : m <= 9 ? static_cast<char>('0' + m) : '?';
    }
    rows.push_back(r);
  }
  return rows;
}

inline std::string joined(const std::vector<std::string>& rows) {
  std::string s = "\n";
  for (const auto& r : rows) s += r + "\n";
  return s;
}

// An image of one brightness with a rectangle [x0, x1) x [y0, y1) of another.
inline Bytes two_level_image(int x_size, int y_size, int outside, int inside, int x0, int x1,
                             int y0, int y1) {
  Bytes b(static_cast<size_t>(x_size) * y_size, static_cast<std::uint8_t>(outside));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      b[static_cast<size_t>(y) * x_size + x] = static_cast<std::uint8_t>(inside);
  return b;
}

}  // namespace test

#endif
