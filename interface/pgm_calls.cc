// Binary PGM files and memory behind the C interface: the reader's and the
// writer's faults as statuses, nothing printed.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/argument_checks.h"
#include "interface/call_status.h"
#include "pgm/pgm_reader.h"
#include "pgm/pgm_writer.h"

namespace drovel {
namespace {

// Several faults share a status: a bad magic, header or size all become DROVEL_NOT_PGM, and the
// message tells them apart through fault_words. A value outside the enumeration ends as
// DROVEL_INTERNAL_ERROR.
drovel_status status_of(PgmFault fault) {
  switch (fault) {
    case PgmFault::kNone:
      return DROVEL_OK;
    case PgmFault::kRead:
      return DROVEL_IO_ERROR;
    case PgmFault::kMagic:
    case PgmFault::kHeader:
    case PgmFault::kSize:
      return DROVEL_NOT_PGM;
    case PgmFault::kLimit:
      return DROVEL_TOO_LARGE;
    case PgmFault::kMemory:
      return DROVEL_OUT_OF_MEMORY;
    case PgmFault::kDepth:
      return DROVEL_WRONG_DEPTH;
  }
  return DROVEL_INTERNAL_ERROR;
}

// The middle of read_image's message, between the source's name and the reader's detail, so each
// text has to read on from a name: "a.pgm" with kDepth gives "a.pgm is 16-bit PGM: " and the
// detail.
const char* fault_words(PgmFault fault) {
  switch (fault) {
    case PgmFault::kRead:
      return "cannot be read";
    case PgmFault::kMagic:
      return "does not have a binary PGM header";
    case PgmFault::kHeader:
      return "is not binary PGM";
    case PgmFault::kSize:
      return "has the wrong size";
    case PgmFault::kLimit:
      return "is too large";
    case PgmFault::kMemory:
      return "needs more memory than there is";
    case PgmFault::kDepth:
      return "is 16-bit PGM";
    case PgmFault::kNone:
      break;
  }
  return "";
}

// Where the image comes from, for messages: the path, or "PGM data".
struct Source {
  bool file;  // a path, else `size` bytes at `data`
  const char* path;
  const void* data;
  std::size_t size;
  // For a file `path` must not be null, as a std::string cannot be built from a null pointer;
  // check_read_arguments refuses that before any message asks for the name.
  std::string name() const { return file ? path : "PGM data"; }
};

// Checks what the 8-bit and 16-bit readers have in common and turns `max_pixels` into the limit
// for read_pgm: 5000 stays 5000, 0 becomes DROVEL_DEFAULT_MAX_PIXELS and -1 is refused. `limit` is
// written on success alone.
drovel_status check_read_arguments(const Source& source, int max_pixels, const void* image,
                                   const void* x_size, const void* y_size, int* limit) {
  // No bytes need no pointer: they are refused as no image below.
  drovel_status s = source.file       ? check_pointer(source.path, "path")
                    : source.size > 0 ? check_pointer(source.data, "data")
                                      : DROVEL_OK;
  if (s == DROVEL_OK) s = check_pointer(image, "image");
  if (s == DROVEL_OK) s = check_pointer(x_size, "x_size");
  if (s == DROVEL_OK) s = check_pointer(y_size, "y_size");
  if (s != DROVEL_OK) return s;
  if (max_pixels < 0) {
    return fail(DROVEL_INVALID_ARGUMENT,
                "max_pixels %d must be a pixel count of 1 or more, or 0 for the default of %d",
                max_pixels, DROVEL_DEFAULT_MAX_PIXELS);
  }
  *limit = max_pixels == 0 ? DROVEL_DEFAULT_MAX_PIXELS : max_pixels;
  return DROVEL_OK;
}

// Reads the image, or sets the message of what stopped it.
drovel_status read_image(const Source& source, int limit, PgmDepth depth, PgmImage* image) {
  std::FILE* in = nullptr;
  // Both kinds of source become a FILE*, so one reader serves paths and memory. The memory is
  // opened with "rb", which is why casting its const away does not lead to a write.
  if (source.file) {
    in = std::fopen(source.path, "rb");
    if (in == nullptr) {
      // Copied at once, because a later library call may change errno before the message is built.
      const int error = errno;
      return fail(DROVEL_IO_ERROR, "%s cannot be opened: %s", source.path, std::strerror(error));
    }
  } else if (source.size == 0) {
    // Settled before fmemopen, since C libraries differ on a size of 0; `data` may also be null
    // here, as check_read_arguments lets that pass when there are no bytes.
    return fail(DROVEL_NOT_PGM, "PGM data does not have a binary PGM header: it is empty");
  } else {
    in = fmemopen(const_cast<void*>(source.data), source.size, "rb");
    if (in == nullptr) {
      // A shortage of memory is the caller's to handle and gets its own status; another failure to
      // open a memory stream counts as internal.
      if (errno == ENOMEM) return fail(DROVEL_OUT_OF_MEMORY, "not enough memory to read PGM data");
      return fail(DROVEL_INTERNAL_ERROR, "PGM data cannot be read: %s", std::strerror(errno));
    }
  }
  *image = read_pgm(in, limit, depth);
  std::fclose(in);  // read only: nothing is lost if closing fails
  // The stream is closed by now, so success and failure both leave without an open file.
  if (image->fault == PgmFault::kNone) return DROVEL_OK;
  return fail(status_of(image->fault), "%s %s: %s", source.name().c_str(),
              fault_words(image->fault), image->detail.c_str());
}

// Asks the reader for PgmDepth::kBytes, so a 16-bit file comes back as a fault and not as narrowed
// samples. The three outputs are assigned after the last check, so a refused call leaves the
// caller's variables as they were.
drovel_status read_u8(const Source& source, int max_pixels, unsigned char** image, int* x_size,
                      int* y_size) {
  return guarded([&] {
    int limit = 0;
    drovel_status s = check_read_arguments(source, max_pixels, image, x_size, y_size, &limit);
    if (s != DROVEL_OK) return s;
    PgmImage read;
    s = read_image(source, limit, PgmDepth::kBytes, &read);
    if (s != DROVEL_OK) return s;
    *image = read.pixels;
    *x_size = read.x_size;
    *y_size = read.y_size;
    return succeed();
  });
}

// Takes either depth: the reader runs with PgmDepth::kBoth and as_u16 then gives unsigned short
// samples. `maxval` is handed out too, since the sample type alone does not tell the file's own
// maximum.
drovel_status read_u16(const Source& source, int max_pixels, unsigned short** image, int* x_size,
                       int* y_size, int* maxval) {
  return guarded([&] {
    int limit = 0;
    drovel_status s = check_read_arguments(source, max_pixels, image, x_size, y_size, &limit);
    // Checked here and not in check_read_arguments, because the 8-bit reader has no such output.
    if (s == DROVEL_OK) s = check_pointer(maxval, "maxval");
    if (s != DROVEL_OK) return s;
    PgmImage read;
    s = read_image(source, limit, PgmDepth::kBoth, &read);
    if (s != DROVEL_OK) return s;
    // A null result is a failed allocation. It is tested before the outputs are assigned, so they
    // stay unchanged then.
    unsigned short* samples = as_u16(read);
    if (samples == nullptr) {
      // The product is formed in size_t: 40000 x 40000 samples need 3200000000 bytes, which a
      // 32-bit int cannot hold.
      return fail(DROVEL_OUT_OF_MEMORY, "not enough memory for the 16-bit samples of %s (%zu bytes)",
                  source.name().c_str(),
                  2 * static_cast<std::size_t>(read.x_size) * static_cast<std::size_t>(read.y_size));
    }
    *image = samples;
    *x_size = read.x_size;
    *y_size = read.y_size;
    *maxval = read.max_value;
    return succeed();
  });
}

// Turns a writer's result into status and message. The text goes through "%s", so a percent sign
// in it, as from a file name, is not read as a format.
drovel_status written(const PgmWriteResult& result) {
  switch (result.kind) {
    case PgmWriteResult::Kind::kWritten:
      return succeed();
    case PgmWriteResult::Kind::kBadRaster:
      return fail(DROVEL_INVALID_ARGUMENT, "%s", result.message.c_str());
    case PgmWriteResult::Kind::kFailed:
      break;
  }
  return fail(DROVEL_IO_ERROR, "%s", result.message.c_str());
}

drovel_status write_file(const char* path, const PgmRaster& raster) {
  return guarded([&] {
    drovel_status s = check_pointer(path, "path");
    // A raster holds its samples in `bytes` or in `wide`. The one that is set gets checked; with
    // neither set, the null `wide` is what is refused.
    if (s == DROVEL_OK) s = check_pointer(raster.bytes != nullptr ? static_cast<const void*>(raster.bytes) : raster.wide, "image");
    if (s != DROVEL_OK) return s;
    // The raster is judged before write_pgm_file is called, so unusable sizes or samples are
    // refused without that call.
    PgmWriteResult result = check_pgm_raster(raster, path);
    if (result.ok()) result = write_pgm_file(path, raster);
    return written(result);
  });
}

// Encodes into a block that is handed to the caller through `data` and `size`. The result is held
// in locals until encode_pgm has succeeded, so a failure leaves both outputs untouched.
drovel_status encode(const PgmRaster& raster, unsigned char** data, std::size_t* size) {
  return guarded([&] {
    drovel_status s = check_pointer(raster.bytes != nullptr ? static_cast<const void*>(raster.bytes) : raster.wide, "image");
    if (s == DROVEL_OK) s = check_pointer(data, "data");
    if (s == DROVEL_OK) s = check_pointer(size, "size");
    if (s != DROVEL_OK) return s;
    // "to memory" takes the place that write_file gives to the path.
    PgmWriteResult result = check_pgm_raster(raster, "to memory");
    if (!result.ok()) return written(result);
    unsigned char* block = nullptr;
    std::size_t length = 0;
    result = encode_pgm(raster, &block, &length);
    // Does not go through written(), which would call a failure here an input/output error: no
    // file is involved, and the raster has already passed its check.
    if (!result.ok()) return fail(DROVEL_OUT_OF_MEMORY, "%s", result.message.c_str());
    *data = block;
    *size = length;
    return succeed();
  });
}

}  // namespace
}  // namespace drovel

extern "C" {

// The braces fill Source by position: `file` true with a path, and no data.
drovel_status drovel_read_pgm_u8(const char* path, int max_pixels, unsigned char** image,
                                 int* x_size, int* y_size) {
  return drovel::read_u8({true, path, nullptr, 0}, max_pixels, image, x_size, y_size);
}

drovel_status drovel_read_pgm_u16(const char* path, int max_pixels, unsigned short** image,
                                  int* x_size, int* y_size, int* maxval) {
  return drovel::read_u16({true, path, nullptr, 0}, max_pixels, image, x_size, y_size, maxval);
}

// `file` is false, so `path` stays null and messages say "PGM data" in place of a name.
drovel_status drovel_decode_pgm_u8(const void* data, size_t size, int max_pixels,
                                   unsigned char** image, int* x_size, int* y_size) {
  return drovel::read_u8({false, nullptr, data, size}, max_pixels, image, x_size, y_size);
}

drovel_status drovel_decode_pgm_u16(const void* data, size_t size, int max_pixels,
                                    unsigned short** image, int* x_size, int* y_size,
                                    int* maxval) {
  return drovel::read_u16({false, nullptr, data, size}, max_pixels, image, x_size, y_size, maxval);
}

// Bytes go in the raster's first slot with the second null, and their maximum is fixed at 255.
drovel_status drovel_write_pgm_u8(const char* path, const unsigned char* image, int x_size,
                                  int y_size) {
  return drovel::write_file(path, {image, nullptr, x_size, y_size, 255});
}

// The samples go in the second slot, and the caller's `maxval` is passed on for check_pgm_raster
// to judge.
drovel_status drovel_write_pgm_u16(const char* path, const unsigned short* image, int x_size,
                                   int y_size, int maxval) {
  return drovel::write_file(path, {nullptr, image, x_size, y_size, maxval});
}

drovel_status drovel_encode_pgm_u8(const unsigned char* image, int x_size, int y_size,
                                   unsigned char** data, size_t* size) {
  return drovel::encode({image, nullptr, x_size, y_size, 255}, data, size);
}

drovel_status drovel_encode_pgm_u16(const unsigned short* image, int x_size, int y_size,
                                    int maxval, unsigned char** data, size_t* size) {
  return drovel::encode({nullptr, image, x_size, y_size, maxval}, data, size);
}

// A null block is allowed, as std::free does nothing with it.
void drovel_free(void* block) { std::free(block); }

}  // extern "C"
