// A brightness similarity table laid out for the vector lookup.
#ifndef DROVEL_SMOOTHING_CHUNKED_TABLE_H
#define DROVEL_SMOOTHING_CHUNKED_TABLE_H

namespace drovel {

// The table's entries for |d| = 0 .. 255, in 16-byte chunks up to the chunk
// holding its first zero entry.
struct ChunkedTable {
  alignas(16) unsigned char bytes[256];
  int chunks;
  int first_zero;
};

// False when the vector lookup cannot reproduce the table: it must be
// symmetric, never grow with |d|, and hold entries of at most 100.
bool prepare_chunks(const unsigned char* lut, ChunkedTable* table);

// The same for a 16-bit table (setup_brightness_lut_u16): false also when
// any entry from a difference of 255 on is not 0, since the 16-bit kernels
// saturate differences at 255.
bool prepare_chunks_u16(const unsigned char* lut, ChunkedTable* table);

}  // namespace drovel

#endif
