// A plain, literal implementation of edge detection, kept beside the tests
// so that faster code in the library can be checked against it bit for bit.
// Tables are the 513 entries for d = -256..256 (entry(d) = table[d + 256]),
// as brightness_table returns them; for 16-bit samples (Words) the 131071
// entries of brightness_table_u16 (entry(d) = table[d + 65535]).
#ifndef DROVEL_TESTS_EDGES_ORACLE_H
#define DROVEL_TESTS_EDGES_ORACLE_H

#include <cstdint>
#include <vector>

namespace oracle {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
using Ints = std::vector<int>;
using Table = std::vector<std::uint8_t>;

// The response map of the 37-pixel mask (threshold max_no) or of the 3x3
// mask (threshold 730).
Ints edge_response(const Bytes& image, int x_size, int y_size, const Table& table, int max_no,
                   bool small_mask);
Ints edge_response(const Words& image, int x_size, int y_size, const Table& table, int max_no,
                   bool small_mask);

struct LocalisedEdges {
  Ints response;
  Bytes marks;  // 100, or 1 / 2 at marked pixels
};

LocalisedEdges localise_edges(const Bytes& image, int x_size, int y_size, const Table& table,
                              int max_no, bool small_mask);
LocalisedEdges localise_edges(const Words& image, int x_size, int y_size, const Table& table,
                              int max_no, bool small_mask);

// Thins `marks` in place.
void thin_edges(const Ints& response, Bytes& marks, int x_size, int y_size);

// The response rescaled to 0..255 (all 0 when every response is the same).
Bytes rescale(const Ints& response);

// Edge pixels black, in a white ring for mode 0. No edge pixel may lie on
// the outermost rows or columns.
void draw_edges(Bytes& image, const Bytes& marks, int x_size, int y_size, int drawing_mode);

// The host's edge operation from start to end, with a sixth-power table.
Bytes detect_edges(const Bytes& image, int x_size, int y_size, int bt, bool small_mask,
                   bool principle, bool thin, int max_no, int drawing_mode);
// The same over 16-bit samples: edges drawn 0 in a ring of 65535, the
// strength rescaled to 0..65535.
Words detect_edges(const Words& image, int x_size, int y_size, int bt, bool small_mask,
                   bool principle, bool thin, int max_no, int drawing_mode);

}  // namespace oracle

#endif
