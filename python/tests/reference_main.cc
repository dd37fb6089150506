// The tests' reference: one library routine on a raw file, on one thread,
// with no Python in between.
//
//   drovel_python_reference slices IN OUT X Y Z FLAT DT_Y DT_X BT EXCLUDE
//   drovel_python_reference volume IN OUT X Y Z FLAT DT_Z DT_Y DT_X BT EXCLUDE
//   drovel_python_reference edges  IN OUT X Y Z FLAT STRENGTH THIN MAX_NO BT DRAWING_MODE
//
// IN and OUT are raw bytes, x fastest; edges runs on each of the Z slices.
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

std::vector<unsigned char> read_raw(const char* path, std::size_t size) {
  std::vector<unsigned char> data(size);
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) fail(std::string("cannot open ") + path);
  const std::size_t got = std::fread(data.data(), 1, size, f);
  std::fclose(f);
  if (got != size) fail(std::string("short file ") + path);
  return data;
}

void write_raw(const char* path, const std::vector<unsigned char>& data) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
      std::fclose(f) != 0) {
    fail(std::string("cannot write ") + path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) fail("usage: see the source");
  const std::string op = argv[1];
  const int x = std::atoi(argv[4]), y = std::atoi(argv[5]), z = std::atoi(argv[6]);
  const std::size_t slice = static_cast<std::size_t>(x) * y;
  std::vector<unsigned char> data = read_raw(argv[2], slice * z);
  auto arg_f = [&](int i) { return std::strtof(argv[i], nullptr); };
  auto arg_i = [&](int i) { return std::atoi(argv[i]); };
  if (op == "slices" && argc == 12) {
    unsigned char* lut = nullptr;
    setup_brightness_lut(&lut, arg_i(10), 2);
    drovel_smoothing2d_threaded(nullptr, nullptr, arg_i(7), data.data(), arg_f(9), arg_f(8), x, y,
                                z, lut, arg_i(11), 1);
    free_brightness_lut(lut);
  } else if (op == "volume" && argc == 13) {
    unsigned char* lut = nullptr;
    setup_brightness_lut(&lut, arg_i(11), 2);
    drovel_smoothing3d(nullptr, nullptr, arg_i(7), data.data(), arg_f(10), arg_f(9), arg_f(8), x,
                       y, z, lut, arg_i(12));
    free_brightness_lut(lut);
  } else if (op == "edges" && argc == 13) {
    for (int i = 0; i < z; ++i) {
      drovel_edges_threaded(arg_i(7), data.data() + i * slice, arg_i(8), arg_i(9), arg_i(10),
                            arg_i(11), x, y, arg_i(12), 1);
    }
  } else {
    fail("unknown operation or wrong argument count");
  }
  write_raw(argv[3], data);
  return 0;
}
