// Writing binary PGM files, bytes with maximum grey value 255 or unsigned
// 16-bit samples with a maximum of the caller's, so that a failed write
// cannot cost the file that was there: the image goes to a new file in the
// same folder, which replaces the target only once it is whole.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "drovel.h"
#include "pgm/pgm_writer.h"

namespace drovel {
namespace {

using Raster = PgmRaster;
using Result = PgmWriteResult;

// Room for ".<name>.XXXXXX" within a file name's 255 bytes.
constexpr std::size_t kTempNameKeep = 200;

__attribute__((format(printf, 4, 5))) Result refused(Result::Kind kind, const char* words,
                                                     const char* filename, const char* detail,
                                                     ...) {
  char text[1024];
  std::va_list args;
  va_start(args, detail);
  std::vsnprintf(text, sizeof text, detail, args);
  va_end(args);
  Result result;
  result.kind = kind;
  result.message = std::string(words) + " " + filename + ": " + text;
  return result;
}

template <class... Args>
Result failed(const char* words, const char* filename, const char* detail, Args... args) {
  return refused(Result::Kind::kFailed, words, filename, detail, args...);
}

const char* reason(int error) { return std::strerror(error != 0 ? error : EIO); }

// kUnknown: the system would not say (a name too long, a syscall filter).
enum class Kind { kNone, kRegular, kDirectory, kLink, kOther, kUnknown };

// What is at `path`, a final link not followed. statx where there is one:
// lstat is a symbol of glibc 2.33, newer than the jar's library may need.
Kind kind_of(const char* path) {
#if defined(STATX_TYPE)
  struct statx st;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0)
    return errno == ENOENT ? Kind::kNone : Kind::kUnknown;
  const mode_t mode = st.stx_mode;
#else
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? Kind::kNone : Kind::kUnknown;
  const mode_t mode = st.st_mode;
#endif
  if (S_ISREG(mode)) return Kind::kRegular;
  if (S_ISDIR(mode)) return Kind::kDirectory;
  if (S_ISLNK(mode)) return Kind::kLink;
  return Kind::kOther;
}

// The mode, owner and group of the file a replacement takes the place of.
struct Standing {
  bool known = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

Standing standing_of(const std::string& path) {
  Standing s;
#if defined(STATX_MODE)
  struct statx st;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_MODE | STATX_UID | STATX_GID, &st) != 0) return s;
  s = {true, static_cast<mode_t>(st.stx_mode & 07777), st.stx_uid, st.stx_gid};
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s = {true, st.st_mode & 07777, st.st_uid, st.st_gid};
#endif
  return s;
}

// The 16-bit samples in the file's order, a block at a time.
bool write_samples(std::FILE* out, const Raster& r, std::size_t count) {
  constexpr std::size_t kBlock = 8192;
  unsigned char block[2 * kBlock];
  const bool two = r.max_value > 255;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = count - done < kBlock ? count - done : kBlock;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned value = r.wide[done + i];
      if (two) block[at++] = static_cast<unsigned char>(value >> 8);
      block[at++] = static_cast<unsigned char>(value);
    }
    if (std::fwrite(block, 1, at, out) != at) return false;
    done += n;
  }
  return true;
}

// Header and pixels into an open stream, which is closed; 0 or the errno of
// the first failure. Synced first when asked, so that the replacement
// cannot outlive the data after a crash.
int write_and_close(std::FILE* out, const Raster& r, bool sync) {
  const std::size_t size = static_cast<std::size_t>(r.x_size) * static_cast<std::size_t>(r.y_size);
  int error = 0;
  errno = 0;
  if (std::fprintf(out, "P5\n%d %d\n%d\n", r.x_size, r.y_size, r.max_value) < 0 ||
      !(r.wide ? write_samples(out, r, size) : std::fwrite(r.bytes, 1, size, out) == size) ||
      std::fflush(out) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error == 0 && sync && fsync(fileno(out)) != 0) error = errno;
  // A full disk may show only now, when the last block is handed over.
  errno = 0;
  if (std::fclose(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

// Devices and pipes (/dev/null, a FIFO) are written as they are: replacing
// them would put a plain file where they were.
Result write_in_place(const char* filename, const Raster& raster) {
  std::FILE* out = std::fopen(filename, "wb");
  if (out == nullptr) return failed("Can't output image", filename, "%s", reason(errno));
  const int error = write_and_close(out, raster, false);
  if (error != 0) return failed("Can't write image", filename, "%s", reason(error));
  return {};
}

std::string random_suffix(unsigned long long* state) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  unsigned long long bits = *state >> 16;
  std::string suffix;
  for (int i = 0; i < 6; ++i, bits /= 62) suffix += kDigits[bits % 62];
  return suffix;
}

// Writes "<folder>/.<name>.XXXXXX" and renames it to `target` (a regular
// file or none). A new file is made with mode 0666, so the umask (and a
// default ACL) apply as to any new file; one that replaces a file takes
// its mode, and its owner and group where the process may set them, so
// that replacing a private file keeps it private. Until then it is the
// owner's alone.
Result write_replacing(const char* filename, const std::string& target, const Raster& raster) {
  const std::size_t slash = target.rfind('/');
  const std::string folder_prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string folder = folder_prefix.empty() ? "."
                             : slash == 0          ? "/"
                                                   : folder_prefix.substr(0, slash);
  // "out/" names a folder, as fopen would say.
  if (name.empty()) return failed("Can't output image", filename, "%s", reason(EISDIR));

  static std::atomic<unsigned long long> calls{0};
  unsigned long long state =
      (static_cast<unsigned long long>(getpid()) << 32) ^
      static_cast<unsigned long long>(std::time(nullptr)) ^
      (calls.fetch_add(1) * 0x9e3779b97f4a7c15ull) ^
      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&name));
  const Standing earlier = standing_of(target);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = folder_prefix + "." + name.substr(0, kTempNameKeep) + "." + random_suffix(&state);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, earlier.known ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) {
      return failed("Can't output image", filename,
                    "cannot create a new file in its folder %s: %s", folder.c_str(),
                    reason(errno));
    }
  }
  if (earlier.known) {
    // Owner first: a change of owner may clear the set-id bits. Who may
    // not give files away keeps the file as their own, in its group if
    // they are a member.
    const bool owner_kept = fchown(fd, earlier.owner, earlier.group) == 0 ||
                            fchown(fd, static_cast<uid_t>(-1), earlier.group) == 0;
    (void)owner_kept;
    if (fchmod(fd, earlier.mode) != 0) {
      const int error = errno;
      close(fd);
      unlink(temp.c_str());
      return failed("Can't write image", filename, "%s", reason(error));
    }
  }
  std::FILE* out = fdopen(fd, "wb");
  int error = 0;
  if (out == nullptr) {
    error = errno;
    close(fd);
  } else {
    error = write_and_close(out, raster, true);
  }
  if (error == 0 && std::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    return failed("Can't write image", filename, "%s", reason(error));
  }
  return {};
}

}  // namespace

PgmWriteResult check_pgm_raster(const PgmRaster& raster, const char* name) {
  const Result::Kind bad = Result::Kind::kBadRaster;
  const int x_size = raster.x_size, y_size = raster.y_size;
  // Sizes that are not positive, or whose product overflows, describe no
  // buffer that could be read.
  if (x_size < 1)
    return refused(bad, "Can't write image", name, "the width is %d; it must be at least 1", x_size);
  if (y_size < 1)
    return refused(bad, "Can't write image", name, "the height is %d; it must be at least 1",
                   y_size);
  if (x_size > INT_MAX / y_size)
    return refused(bad, "Can't write image", name, "%dx%d is %lld pixels, more than an int holds",
                   x_size, y_size, static_cast<long long>(x_size) * y_size);
  if (raster.wide == nullptr) return {};
  if (raster.max_value < 1 || raster.max_value > 65535)
    return refused(bad, "Can't write image", name,
                   "the maximum grey value is %d; it must be 1 to 65535", raster.max_value);
  // A sample above the maximum would make a file that readers refuse or
  // misread; it is found before anything is written.
  const std::size_t count = static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size);
  for (std::size_t i = 0; i < count; ++i) {
    if (raster.wide[i] > raster.max_value)
      return refused(bad, "Can't write image", name,
                     "the sample at x %zu, y %zu is %d, above the maximum grey value %d",
                     i % static_cast<std::size_t>(x_size), i / static_cast<std::size_t>(x_size),
                     raster.wide[i], raster.max_value);
  }
  return {};
}

PgmWriteResult write_pgm_file(const char* filename, const PgmRaster& raster) {
  // A link is followed: the file it points to is replaced, the link stays.
  std::string target = filename;
  Kind kind = kind_of(filename);
  if (kind == Kind::kLink) {
    char* resolved = realpath(filename, nullptr);
    // A link to nothing yet: opening it makes the file where it points.
    if (resolved == nullptr) return write_in_place(filename, raster);
    target = resolved;
    std::free(resolved);
    kind = kind_of(target.c_str());
  }
  if (kind == Kind::kDirectory) return failed("Can't output image", filename, "%s", reason(EISDIR));
  // What cannot be told from a device is written in place, as it was.
  if (kind == Kind::kOther || kind == Kind::kUnknown) return write_in_place(filename, raster);
  // Replacing needs only the folder's permission; a file its owner made
  // read-only stays refused, as opening it for writing was.
  if (kind == Kind::kRegular && access(target.c_str(), W_OK) != 0)
    return failed("Can't output image", filename, "%s", reason(errno));
  return write_replacing(filename, target, raster);
}

PgmWriteResult encode_pgm(const PgmRaster& raster, unsigned char** data, std::size_t* size) {
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) return failed("Can't write image", "to memory", "%s", reason(errno));
  const int error = write_and_close(out, raster, false);
  if (error != 0) {
    std::free(buffer);
    return failed("Can't write image", "to memory", "%s", reason(error));
  }
  *data = reinterpret_cast<unsigned char*>(buffer);
  *size = length;
  return {};
}

}  // namespace drovel

namespace {

void write_or_end(const char* filename, const drovel::PgmRaster& raster) {
  drovel::PgmWriteResult result = drovel::check_pgm_raster(raster, filename);
  if (result.ok()) result = drovel::write_pgm_file(filename, raster);
  if (result.ok()) return;
  std::fprintf(stderr, "%s\n", result.message.c_str());
  std::exit(EXIT_FAILURE);
}

}  // namespace

void put_image(const char* filename, const unsigned char* data, int x_size, int y_size) {
  write_or_end(filename, drovel::PgmRaster{data, nullptr, x_size, y_size, 255});
}

void put_image_u16(const char* filename, const unsigned short* data, int x_size, int y_size,
                   int maxval) {
  write_or_end(filename, drovel::PgmRaster{nullptr, data, x_size, y_size, maxval});
}
