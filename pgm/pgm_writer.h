// The binary PGM writer behind put_image and the C interface: it returns
// what went wrong instead of ending the process.
#ifndef DROVEL_PGM_PGM_WRITER_H
#define DROVEL_PGM_PGM_WRITER_H

#include <cstddef>
#include <string>

namespace drovel {

// An image to write: bytes (wide null), or 16-bit samples written with
// `max_value` in one byte each up to 255 and in two above it.
struct PgmRaster {
  const unsigned char* bytes;
  const unsigned short* wide;
  int x_size, y_size, max_value;
};

struct PgmWriteResult {
  enum class Kind { kWritten, kBadRaster, kFailed };
  Kind kind = Kind::kWritten;
  // "Can't write image <name>: <reason>" or "Can't output image <name>: ...".
  std::string message;
  bool ok() const { return kind == Kind::kWritten; }
};

// Sizes that are not positive or overflow an int, a maximum outside
// 1..65535, a 16-bit sample above the maximum: kBadRaster, naming `name`.
PgmWriteResult check_pgm_raster(const PgmRaster& raster, const char* name);

// Writes a checked raster to `filename`: a regular file (or none) is
// replaced only by a complete file (a new one in the same folder, synced,
// renamed over it); a link is followed; devices and pipes are written in
// place. On failure the new file is removed and the earlier one kept.
PgmWriteResult write_pgm_file(const char* filename, const PgmRaster& raster);

// The file's bytes of a checked raster, in a block from malloc.
PgmWriteResult encode_pgm(const PgmRaster& raster, unsigned char** data, std::size_t* size);

}  // namespace drovel

#endif
