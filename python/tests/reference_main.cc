// The tests' reference: one library routine on a raw file, on one thread,
// with no Python in between.
//
//   drovel_python_reference slices IN OUT X Y Z FLAT DT_Y DT_X BT EXCLUDE
//   drovel_python_reference volume IN OUT X Y Z FLAT DT_Z DT_Y DT_X BT EXCLUDE
//   drovel_python_reference edges  IN OUT X Y Z FLAT STRENGTH THIN MAX_NO BT DRAWING_MODE
//
// IN and OUT are raw samples, x fastest: bytes, or with the operation named
// slices16, volume16 or edges16 little-endian 16-bit samples through the
// _u16 routines. edges runs on each of the Z slices.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <drovel.h>

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "drovel_python_reference: %s\n", why.c_str());
  std::exit(2);
}

// Samples are read and written in the machine's order: the tests run where
// they build, and NumPy's tofile writes the same order.
template <typename T>
std::vector<T> read_raw(const char* path, std::size_t count) {
  std::vector<T> data(count);
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) fail(std::string("cannot open ") + path);
  const std::size_t got = std::fread(data.data(), sizeof(T), count, f);
  std::fclose(f);
  if (got != count) fail(std::string("short file ") + path);
  return data;
}

template <typename T>
void write_raw(const char* path, const std::vector<T>& data) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(data.data(), sizeof(T), data.size(), f) != data.size() ||
      std::fclose(f) != 0) {
    fail(std::string("cannot write ") + path);
  }
}

// The 8-bit and the 16-bit entry points, chosen by the sample type.
struct Bytes {
  using T = unsigned char;
  static void lut(unsigned char** t, int bt) { setup_brightness_lut(t, bt, 2); }
  static void free_lut(unsigned char* t) { free_brightness_lut(t); }
  static void slices(int flat, T* d, float dx, float dy, int x, int y, int z,
                     const unsigned char* t, int ex) {
    drovel_smoothing2d_threaded(nullptr, nullptr, flat, d, dx, dy, x, y, z, t, ex, 1);
  }
  static void volume(int flat, T* d, float dx, float dy, float dz, int x, int y, int z,
                     const unsigned char* t, int ex) {
    drovel_smoothing3d(nullptr, nullptr, flat, d, dx, dy, dz, x, y, z, t, ex);
  }
  static void edges(int flat, T* d, int s, int thin, int max_no, int bt, int x, int y, int mode) {
    drovel_edges_threaded(flat, d, s, thin, max_no, bt, x, y, mode, 1);
  }
};

struct Shorts {
  using T = unsigned short;
  static void lut(unsigned char** t, int bt) { setup_brightness_lut_u16(t, bt, 2); }
  static void free_lut(unsigned char* t) { free_brightness_lut_u16(t); }
  static void slices(int flat, T* d, float dx, float dy, int x, int y, int z,
                     const unsigned char* t, int ex) {
    drovel_smoothing2d_threaded_u16(nullptr, nullptr, flat, d, dx, dy, x, y, z, t, ex, 1);
  }
  static void volume(int flat, T* d, float dx, float dy, float dz, int x, int y, int z,
                     const unsigned char* t, int ex) {
    drovel_smoothing3d_u16(nullptr, nullptr, flat, d, dx, dy, dz, x, y, z, t, ex);
  }
  static void edges(int flat, T* d, int s, int thin, int max_no, int bt, int x, int y, int mode) {
    drovel_edges_threaded_u16(flat, d, s, thin, max_no, bt, x, y, mode, 1);
  }
};

template <typename Api>
int run(const std::string& op, int argc, char** argv) {
  const int x = std::atoi(argv[4]), y = std::atoi(argv[5]), z = std::atoi(argv[6]);
  const std::size_t slice = static_cast<std::size_t>(x) * y;
  std::vector<typename Api::T> data = read_raw<typename Api::T>(argv[2], slice * z);
  auto arg_f = [&](int i) { return std::strtof(argv[i], nullptr); };
  auto arg_i = [&](int i) { return std::atoi(argv[i]); };
  if (op == "slices" && argc == 12) {
    unsigned char* lut = nullptr;
    Api::lut(&lut, arg_i(10));
    if (lut == nullptr) fail("no memory for the table");
    Api::slices(arg_i(7), data.data(), arg_f(9), arg_f(8), x, y, z, lut, arg_i(11));
    Api::free_lut(lut);
  } else if (op == "volume" && argc == 13) {
    unsigned char* lut = nullptr;
    Api::lut(&lut, arg_i(11));
    if (lut == nullptr) fail("no memory for the table");
    Api::volume(arg_i(7), data.data(), arg_f(10), arg_f(9), arg_f(8), x, y, z, lut, arg_i(12));
    Api::free_lut(lut);
  } else if (op == "edges" && argc == 13) {
    for (int i = 0; i < z; ++i) {
      Api::edges(arg_i(7), data.data() + i * slice, arg_i(8), arg_i(9), arg_i(10), arg_i(11), x,
                 y, arg_i(12));
    }
  } else {
    fail("unknown operation or wrong argument count");
  }
  write_raw(argv[3], data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) fail("usage: see the source");
  std::string op = argv[1];
  const std::string wide = "16";
  if (op.size() > wide.size() && op.compare(op.size() - wide.size(), wide.size(), wide) == 0) {
    op.resize(op.size() - wide.size());
    return run<Shorts>(op, argc, argv);
  }
  return run<Bytes>(op, argc, argv);
}
