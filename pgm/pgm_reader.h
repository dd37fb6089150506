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
  kSize,    // a size of 0, above the pixel limit, or more pixels than the file holds:
            // "Image %s is wrong size"
  kMemory,  // "Not enough memory for image %s"
};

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
  unsigned char* pixels = nullptr;  // malloc'ed, x_size * y_size bytes; null after a fault
  int x_size = 0, y_size = 0, max_value = 0;
  bool raster_read = false;  // the pixel bytes were read to the end of the raster or the stream
  int bytes_read = 0;        // how many, once raster_read
};

// Reads a binary PGM image from `in`, positioned at its first byte, with at
// most max_pixels pixels (never more than INT_MAX). Every size is checked
// before any allocation, and the pixel buffer grows with the bytes actually
// read, so a header that promises more than the stream holds costs at most
// about twice what it holds (1 MiB at first).
PgmImage read_pgm(std::FILE* in, int max_pixels);

}  // namespace drovel

#endif
