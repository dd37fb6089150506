/*
 * Copies a table indexed from -d to d into chunk form, turning down any that the vector lookup
 * would get wrong.
 */
#include "common/chunked_table.h"

namespace drovel {

bool prepare_chunks(const unsigned char* lut, ChunkedTable* table) {
  int first_zero = 256;
  for (int d = 0; d < 256; ++d) {
    const int v = lut[d];
    if (v > 100 || lut[-d] != v || (d > 0 && v > lut[d - 1])) return false;
    if (v == 0 && first_zero == 256) first_zero = d;
  }
  // A first zero at 20 gives 35 / 16 = 2 chunks; without a zero, 256 gives all 16.
  table->chunks = (first_zero + 15) / 16;
  table->first_zero = first_zero;
  for (int d = 0; d < 256; ++d) table->bytes[d] = lut[d];
  return true;
}

bool prepare_chunks_u16(const unsigned char* lut, ChunkedTable* table) {
  if (!prepare_chunks(lut, table) || table->first_zero > 255) return false;
  for (int d = 255; d <= 65535; ++d)
    if (lut[d] != 0 || lut[-d] != 0) return false;
  return true;
}

}  // namespace drovel
