// The binary PGM reader behind get_image and getint: it returns what is
// wrong instead of ending the process, so that callers choose the message
// and a fuzzer can run it on any bytes.
#ifndef DROVEL_PGM_PGM_READER_H
#define DROVEL_PGM_PGM_READER_H

#include <cstdio>
#include <string>

namespace drovel {

// What stopped a read, each with the message get_image gives for it.
enum class PgmFault {
  kNone,
  kRead,    // the stream failed: "Can't input image %s"
  kMagic,   // the first two bytes are not "P5": "Image %s does not have binary PGM header"
  kHeader,  // a header byte or number the format does not allow: "Image %s not binary PGM"
  kSize,    // a size of 0, or more pixels than the file holds: "Image %s is wrong size"
  kLimit,   // more pixels than the caller's limit: "Image %s is wrong size" too
  kMemory,  // "Not enough memory for image %s"
  kDepth,   // a maximum grey value above 255 where only bytes are read: "Image %s is 16-bit PGM"
};

// The maximum grey values a read takes: 1..255 only (one byte per sample),
// or 1..65535 (two bytes per sample, most significant first, above 255).
enum class PgmDepth { kBytes, kBoth };

// Header bytes as they are read, with the offset of the next one, for
// messages that point at the byte at fault.
struct PgmScan {
  std::FILE* in = nullptr;
  long long offset = 0;
  PgmFault fault = PgmFault::kNone;
  std::string detail;  // what is wrong, for the message after the colon
};

// The next header number of `field` ("width", ...): whitespace (blank, TAB,
// CR, LF, VT, FF) and '#' comments to the end of the line (CR or LF) are
// skipped, then decimal digits are read up to a byte that ends them, which
// is consumed: one whitespace byte, or a comment through its end of line.
// False, with scan->fault and scan->detail set, for any other byte, the end
// of the stream before a digit, a read error, or a number above INT_MAX.
bool read_pgm_number(PgmScan* scan, const char* field, int* value);

struct PgmImage {
  PgmFault fault = PgmFault::kNone;
  std::string detail;
  // malloc'ed, the raster as the file holds it: x_size * y_size samples of
  // bytes_per_sample bytes each, most significant first; null after a fault.
  unsigned char* pixels = nullptr;
  int x_size = 0, y_size = 0, max_value = 0;
  int bytes_per_sample = 1;  // 2 where max_value is above 255
  bool raster_read = false;  // the pixel bytes were read to the end of the raster or the stream
  long long bytes_read = 0;  // how many, once raster_read (up to twice INT_MAX)
};

// Reads a binary PGM image from `in`, positioned at its first byte, with at
// most max_pixels pixels (never more than INT_MAX). Every size is checked
// before any allocation, and the pixel buffer grows with the bytes actually
// read, so a header that promises more than the stream holds costs at most
// about twice what it holds (1 MiB at first). With PgmDepth::kBytes a
// maximum grey value above 255 is refused as kDepth before the raster.
PgmImage read_pgm(std::FILE* in, int max_pixels, PgmDepth depth = PgmDepth::kBytes);

// The raster of a read as unsigned 16-bit samples, in the reader's
// buffer: widened from one byte per sample, or the file's pairs turned
// into the machine's order. Null when the wider buffer cannot be had (the
// raster is then freed).
unsigned short* as_u16(const PgmImage& read);

}  // namespace drovel

#endif
