// Reading binary PGM files, 8-bit as bytes and either depth as unsigned
// 16-bit samples: the reader's faults turned into one message on standard
// error and the end of the process.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "drovel.h"
#include "pgm/pgm_reader.h"

namespace {

[[noreturn]] void refuse() { std::exit(EXIT_FAILURE); }

// The historic words of each message, around the file name; the detail
// follows after a colon.
struct Opening {
  const char* before;
  const char* after;
};

Opening opening(drovel::PgmFault fault) {
  switch (fault) {
    case drovel::PgmFault::kRead:
      return {"Can't input image ", ""};
    case drovel::PgmFault::kMagic:
      return {"Image ", " does not have binary PGM header"};
    case drovel::PgmFault::kSize:
    case drovel::PgmFault::kLimit:
      return {"Image ", " is wrong size"};
    case drovel::PgmFault::kMemory:
      return {"Not enough memory for image ", ""};
    case drovel::PgmFault::kDepth:
      return {"Image ", " is 16-bit PGM"};
    case drovel::PgmFault::kHeader:
    case drovel::PgmFault::kNone:
      break;
  }
  return {"Image ", " not binary PGM"};
}

// The file read whole, or the process ended with the reader's message.
drovel::PgmImage read_file(const char* filename, int max_pixels, drovel::PgmDepth depth) {
  FILE* fd = std::fopen(filename, "rb");
  if (fd == nullptr) {
    const int error = errno;
    std::fprintf(stderr, "Can't input image %s: %s\n", filename, std::strerror(error));
    refuse();
  }
  const drovel::PgmImage read = drovel::read_pgm(fd, max_pixels, depth);
  std::fclose(fd);  // read only: nothing is lost if closing fails
  if (read.raster_read) {
    std::printf("READ VALUE %lli \n", read.bytes_read);
    std::fflush(stdout);  // keeps it ahead of the wrong-size message
  }
  if (read.fault != drovel::PgmFault::kNone) {
    const Opening words = opening(read.fault);
    std::fprintf(stderr, "%s%s%s: %s%s\n", words.before, filename, words.after, read.detail.c_str(),
                 read.fault == drovel::PgmFault::kLimit
                     ? " (drovel -l <pixels> or get_image_limited raises it)"
                 : read.fault == drovel::PgmFault::kDepth
                     ? ", and get_image returns bytes (get_image_u16 reads it)"
                     : "");
    refuse();
  }
  return read;
}

}  // namespace

int getint(FILE* fd) {
  drovel::PgmScan scan;
  scan.in = fd;
  // Offsets in the file where it can tell, else from here.
  const off_t start = ftello(fd);
  scan.offset = start > 0 ? start : 0;
  int value = 0;
  if (!drovel::read_pgm_number(&scan, "number", &value)) {
    if (scan.fault == drovel::PgmFault::kRead) {
      std::fprintf(stderr, "Can't input image: %s\n", scan.detail.c_str());
    } else {
      std::fprintf(stderr, "Image is not binary PGM: %s\n", scan.detail.c_str());
    }
    refuse();
  }
  return value;
}

void get_image_limited(const char* filename, unsigned char** image, int* x_size, int* y_size,
                       int max_pixels) {
  const drovel::PgmImage read = read_file(filename, max_pixels, drovel::PgmDepth::kBytes);
  *image = read.pixels;
  *x_size = read.x_size;
  *y_size = read.y_size;
}

void get_image(const char* filename, unsigned char** image, int* x_size, int* y_size) {
  get_image_limited(filename, image, x_size, y_size, DROVEL_DEFAULT_MAX_PIXELS);
}

void get_image_u16_limited(const char* filename, unsigned short** image, int* x_size, int* y_size,
                           int* maxval, int max_pixels) {
  const drovel::PgmImage read = read_file(filename, max_pixels, drovel::PgmDepth::kBoth);
  unsigned short* samples = drovel::as_u16(read);
  if (samples == nullptr) {
    std::fprintf(stderr, "Not enough memory for image %s: %dx%d needs %zu bytes\n", filename,
                 read.x_size, read.y_size,
                 static_cast<std::size_t>(read.x_size) * static_cast<std::size_t>(read.y_size) * 2);
    refuse();
  }
  *image = samples;
  *x_size = read.x_size;
  *y_size = read.y_size;
  *maxval = read.max_value;
}

void get_image_u16(const char* filename, unsigned short** image, int* x_size, int* y_size,
                   int* maxval) {
  get_image_u16_limited(filename, image, x_size, y_size, maxval, DROVEL_DEFAULT_MAX_PIXELS);
}
