// The binary PGM reader: the header as the Netpbm format defines it, then
// the raster, one byte per sample, or two (most significant first) where the
// maximum grey value is above 255.
#include "pgm/pgm_reader.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace drovel {

namespace {

// The pixel buffer's first size; it doubles up to the size the header
// declares while the stream goes on giving bytes.
constexpr std::size_t kFirstChunk = std::size_t{1} << 20;

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
  char text[512];
  std::va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// A byte as a message shows it: printable ones as themselves and in hex.
std::string describe(int c) {
  if (c > ' ' && c < 0x7f) return format("'%c' (0x%02x)", c, c);
  return format("byte 0x%02x", c);
}

__attribute__((format(printf, 3, 4))) bool fail(PgmScan* scan, PgmFault fault, const char* pattern,
                                                ...) {
  char text[512];
  std::va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  scan->fault = fault;
  scan->detail = text;
  return false;
}

bool fail_read(PgmScan* scan, int error) {
  // A stream that fails without saying why still gets a reason.
  return fail(scan, PgmFault::kRead, "%s", std::strerror(error != 0 ? error : EIO));
}

// The next byte, or EOF; a read error is recorded as the fault.
int next(PgmScan* scan) {
  errno = 0;
  const int c = std::getc(scan->in);
  if (c != EOF) {
    ++scan->offset;
  } else if (std::ferror(scan->in)) {
    fail_read(scan, errno);
  }
  return c;
}

// Past a comment whose '#' was read, through the end of its line; its end
// of line stands for the whitespace the comment takes the place of.
bool skip_comment(PgmScan* scan) {
  for (;;) {
    const int c = next(scan);
    if (c == '\n' || c == '\r') return true;
    if (c == EOF) return scan->fault == PgmFault::kNone;
  }
}

bool ends_early(PgmScan* scan, long long at, const char* what) {
  if (scan->fault != PgmFault::kNone) return false;
  return fail(scan, PgmFault::kHeader, "the file ends at byte offset %lld, before the %s", at,
              what);
}

// Netpbm's other magic numbers, named for a person who gave one of them.
const char* format_name(int first, int second) {
  if (first != 'P') return nullptr;
  switch (second) {
    case '1':
      return "plain PBM";
    case '2':
      return "plain PGM";
    case '3':
      return "plain PPM";
    case '4':
      return "binary PBM";
    case '6':
      return "binary PPM";
    case '7':
      return "PAM";
    default:
      return nullptr;
  }
}

std::string quoted(int c) {
  if (c >= ' ' && c < 0x7f && c != '"' && c != '\\') return std::string(1, static_cast<char>(c));
  return format("\\x%02x", c);
}

bool read_magic(PgmScan* scan) {
  const int first = next(scan);
  if (first == EOF) {
    if (scan->fault != PgmFault::kNone) return false;
    return fail(scan, PgmFault::kMagic, "the file is empty, where the magic number \"P5\" belongs");
  }
  const int second = next(scan);
  if (second == EOF) {
    if (scan->fault != PgmFault::kNone) return false;
    return fail(scan, PgmFault::kMagic,
                "the file ends after its first byte \"%s\", where the magic number \"P5\" belongs",
                quoted(first).c_str());
  }
  if (first != 'P' || second != '5') {
    const char* name = format_name(first, second);
    return fail(scan, PgmFault::kMagic, "its magic number is \"%s%s\"%s%s%s, not \"P5\"",
                quoted(first).c_str(), quoted(second).c_str(), name ? " (" : "", name ? name : "",
                name ? ")" : "");
  }
  // The magic number is two bytes: whitespace or a comment must follow.
  const long long at = scan->offset;
  const int c = next(scan);
  if (c == EOF) return ends_early(scan, at, "width");
  if (is_space(c)) return true;
  if (c == '#') return skip_comment(scan);
  return fail(scan, PgmFault::kHeader,
              "unexpected %s at byte offset %lld, right after the magic number \"P5\": whitespace "
              "belongs there",
              describe(c).c_str(), at);
}

PgmImage refused(const PgmScan& scan) {
  PgmImage image;
  image.fault = scan.fault;
  image.detail = scan.detail;
  return image;
}

}  // namespace

bool read_pgm_number(PgmScan* scan, const char* field, int* value) {
  int c;
  for (;;) {
    const long long at = scan->offset;
    c = next(scan);
    if (c == EOF) return ends_early(scan, at, field);
    if (is_digit(c)) break;
    if (is_space(c)) continue;
    if (c == '#') {
      if (!skip_comment(scan)) return false;
      continue;
    }
    return fail(scan, PgmFault::kHeader, "unexpected %s at byte offset %lld, where the %s belongs",
                describe(c).c_str(), at, field);
  }
  long long number = c - '0';
  for (;;) {
    const long long at = scan->offset;
    c = next(scan);
    if (is_digit(c)) {
      number = number * 10 + (c - '0');
      if (number > INT_MAX)
        return fail(scan, PgmFault::kHeader,
                    "the %s does not fit an int: digit '%c' at byte offset %lld makes it %lld",
                    field, c, at, number);
      continue;
    }
    if (c == EOF) {
      if (scan->fault != PgmFault::kNone) return false;
      break;  // the caller finds the end where it needs more
    }
    if (is_space(c)) break;
    if (c == '#') {
      if (!skip_comment(scan)) return false;
      break;
    }
    return fail(scan, PgmFault::kHeader,
                "unexpected %s at byte offset %lld, right after the %s %lld", describe(c).c_str(),
                at, field, number);
  }
  *value = static_cast<int>(number);
  return true;
}

PgmImage read_pgm(std::FILE* in, int max_pixels, PgmDepth depth) {
  PgmScan scan;
  scan.in = in;
  if (!read_magic(&scan)) return refused(scan);
  int width = 0, height = 0, max_value = 0;
  if (!read_pgm_number(&scan, "width", &width)) return refused(scan);
  if (width < 1) {
    fail(&scan, PgmFault::kSize, "the width is %d; width and height must be at least 1", width);
    return refused(scan);
  }
  if (!read_pgm_number(&scan, "height", &height)) return refused(scan);
  if (height < 1) {
    fail(&scan, PgmFault::kSize, "the height is %d; width and height must be at least 1", height);
    return refused(scan);
  }
  const long long pixels = static_cast<long long>(width) * height;
  const int limit = max_pixels < INT_MAX ? max_pixels : INT_MAX;
  if (pixels > limit) {
    fail(&scan, PgmFault::kLimit,
         "%dx%d is %lld pixels, above the limit of %d pixels",
         width, height, pixels, limit);
    return refused(scan);
  }
  if (!read_pgm_number(&scan, "maximum grey value", &max_value)) return refused(scan);
  if (max_value < 1) {
    fail(&scan, PgmFault::kHeader, "the maximum grey value is %d; it must be 1 to %d", max_value,
         depth == PgmDepth::kBytes ? 255 : 65535);
    return refused(scan);
  }
  if (max_value > 65535) {
    fail(&scan, PgmFault::kHeader,
         "the maximum grey value %d is above 65535, the largest the format allows", max_value);
    return refused(scan);
  }
  const int bytes_per_sample = max_value > 255 ? 2 : 1;
  if (bytes_per_sample == 2 && depth == PgmDepth::kBytes) {
    fail(&scan, PgmFault::kDepth, "its maximum grey value %d is above 255", max_value);
    return refused(scan);
  }

  // The raster follows the one whitespace byte (or comment) that ended the
  // maximum grey value; bytes after it are ignored.
  const std::size_t needed = static_cast<std::size_t>(pixels) * bytes_per_sample;
  std::size_t capacity = needed < kFirstChunk ? needed : kFirstChunk;
  auto* buffer = static_cast<unsigned char*>(std::malloc(capacity));
  std::size_t have = 0;
  for (;;) {
    if (buffer == nullptr) {
      fail(&scan, PgmFault::kMemory, "%dx%d needs %zu bytes", width, height, needed);
      return refused(scan);
    }
    errno = 0;
    have += std::fread(buffer + have, 1, capacity - have, in);
    if (have == needed) break;
    if (have < capacity) {
      if (std::ferror(in)) {
        fail_read(&scan, errno);
        std::free(buffer);
        return refused(scan);
      }
      break;  // the end of the stream
    }
    capacity = needed - capacity > capacity ? 2 * capacity : needed;
    auto* grown = static_cast<unsigned char*>(std::realloc(buffer, capacity));
    if (grown == nullptr) std::free(buffer);
    buffer = grown;
  }
  PgmImage image;
  image.raster_read = true;
  image.bytes_read = static_cast<long long>(have);
  if (have < needed) {
    std::free(buffer);
    image.fault = PgmFault::kSize;
    image.detail =
        format("the file holds %zu of the %zu pixel bytes that %dx%d needs%s", have, needed, width,
               height, bytes_per_sample == 2 ? " at two bytes per sample" : "");
    return image;
  }
  image.pixels = buffer;
  image.x_size = width;
  image.y_size = height;
  image.max_value = max_value;
  image.bytes_per_sample = bytes_per_sample;
  return image;
}

// The raster as unsigned 16-bit samples, in the reader's buffer: widened
// from one byte per sample, or the file's pairs turned into the machine's
// order. Null when the wider buffer cannot be had (the raster is freed).
unsigned short* as_u16(const PgmImage& read) {
  const std::size_t count =
      static_cast<std::size_t>(read.x_size) * static_cast<std::size_t>(read.y_size);
  unsigned char* bytes = read.pixels;
  if (read.bytes_per_sample == 1) {
    auto* grown = static_cast<unsigned char*>(std::realloc(bytes, count * 2));
    if (grown == nullptr) {
      std::free(bytes);
      return nullptr;
    }
    bytes = grown;
    // From the end, so that no byte is overwritten before it is widened.
    for (std::size_t i = count; i-- > 0;) {
      const unsigned short value = bytes[i];
      std::memcpy(bytes + 2 * i, &value, 2);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned short value =
          static_cast<unsigned short>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
      std::memcpy(bytes + 2 * i, &value, 2);
    }
  }
  return reinterpret_cast<unsigned short*>(bytes);
}


}  // namespace drovel
