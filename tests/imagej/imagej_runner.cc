/*
 * Starts ImageJ with the driver class in a child JVM through a shell command, and computes the
 * expected pixels in this process by calling the library directly. A plugin run goes from
 * run_plugin, which sets up the output files and extras, to run_driver, which builds the command
 * line, and on to run_command, which captures the text that run_driver then parses. Pixels come
 * back through raw files in a temporary directory, not through the pipe. The slice and volume
 * helpers take their stack by value and work in place on that copy, so the caller's input stays
 * usable for comparison.
 */
#include "imagej_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace imagej {

// Single quotes keep the shell from expanding anything inside; an embedded quote closes the
// string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string make_temp_dir() {
  // A writable array, because mkdtemp replaces the X's in place.
  char templ[] = "/tmp/drovel_imagej_XXXXXX";
  const char* dir = mkdtemp(templ);
  return dir ? dir : "/tmp";
}

std::string run_command(const std::string& command, int* status) {
  std::string output;
  // ImageJ waits for ever on a dialog nobody can close: never let it hang the suite.
  FILE* pipe = popen(("timeout 300 " + command + " 2>&1").c_str(), "r");
  // When no shell could be started, *status is left untouched.
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int s = pclose(pipe);
  // A command ended by a signal gives -1; one that outlasts the limit gives 124, the exit status
  // of timeout itself.
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return output;
}

Run run_driver(const std::vector<std::string>& args, Loading loading,
               const std::string& environment) {
  // `environment` must begin with the env program, since timeout executes its first argument and
  // would not understand a bare NAME=value. It is joined without a separator, so it must also end
  // in a space.
  std::string command = environment + quote(DROVEL_JAVA) + " -Djava.awt.headless=true";
  if (loading == Loading::kLibraryPath || loading == Loading::kNoPluginButLibraryPath)
    command += " -Djava.library.path=" + quote(DROVEL_LIBRARY_DIR);
  // ImageJ and the driver are on the class path in every mode; the two modes without the plugin
  // add nothing more.
  std::string class_path = std::string(DROVEL_IJ_JAR) + ":" + DROVEL_DRIVER_CLASSES;
  if (loading == Loading::kLibraryPath) class_path += std::string(":") + DROVEL_HOST_CLASSES;
  if (loading == Loading::kJarOnly) class_path += std::string(":") + DROVEL_PLUGIN_JAR;
  command += " -cp " + quote(class_path);
  command += " PluginDriver";
  for (const auto& a : args) command += " " + quote(a);

  Run run;
  run.output = run_command(command, nullptr);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    double value;
    char source[16];
    // Both fields must parse, so a progress line without a source is skipped. The width 15 leaves
    // room for the terminator in source[16]. "progress 0.5 plugin" adds 0.5 to both lists.
    if (std::sscanf(line.c_str(), "progress %lf %15s", &value, source) == 2) {
      run.progress.push_back(value);
      if (std::string(source) == "plugin") run.plugin_progress.push_back(value);
    }
    if (line == "done") run.finished = true;
  }
  return run;
}

Run run_plugin(const std::string& image, const std::string& options,
               const std::vector<std::string>& extra, Loading loading) {
  const std::string dir = make_temp_dir();
  const std::string out = dir + "/out.raw", mask = dir + "/mask.raw";
  std::vector<std::string> args = {"run", image, options, out};
  bool with_mask = false;
  std::string environment;
  for (const auto& e : extra) {
    if (e == "--mask") {
      args.push_back("--write-mask=" + mask);
      with_mask = true;
    } else if (e.rfind("--fail-alloc=", 0) == 0) {
      // The preload is set by env below timeout, so it reaches the JVM but not the shell or
      // timeout. "--fail-alloc=" is 13 characters long, so "--fail-alloc=4096" passes on 4096.
      environment = "env LD_PRELOAD=" + quote(DROVEL_FAILING_ALLOC) +
                    " DROVEL_FAIL_ALLOC_SIZE=" + quote(e.substr(13)) + " ";
      args.push_back("--arm-allocation-failure");
    } else {
      args.push_back(e);
    }
  }
  Run run = run_driver(args, loading, environment);
  // The files have to be read before the clean-up below, and removed before rmdir, which only
  // takes an empty directory.
  run.image = test::read_file(out);
  if (with_mask) run.mask = test::read_file(mask);
  std::remove(out.c_str());
  std::remove(mask.c_str());
  rmdir(dir.c_str());
  return run;
}

test::Bytes smooth_slices(test::Bytes stack, int x, int y, int z, bool flat, float dt, int bt,
                          bool exclude) {
  test::Lut lut(bt, 2);
  // Each call gets a pointer to its own slice: at 128 x 96, slice 2 starts at byte 24576. The
  // table is built once and shared by all slices.
  for (int i = 0; i < z; ++i)
    drovel_smoothing(flat, stack.data() + static_cast<size_t>(x) * y * i, dt, dt, x, y, z,
                     lut.get(), exclude);
  return stack;
}

test::Bytes smooth_volume(test::Bytes volume, int x, int y, int z, bool flat, float dt, int bt,
                          bool exclude) {
  // One call covers all z slices, unlike the loop in smooth_slices.
  test::Lut lut(bt, 2);
  drovel_smoothing3d(nullptr, nullptr, flat, volume.data(), dt, dt, dt, x, y, z, lut.get(),
                     exclude);
  return volume;
}

// dt.z is not read here.
test::Bytes smooth_slices_axes(test::Bytes stack, int x, int y, int z, AxisThresholds dt, int bt,
                               bool exclude) {
  test::Lut lut(bt, 2);
  for (int i = 0; i < z; ++i)
    drovel_smoothing(false, stack.data() + static_cast<size_t>(x) * y * i, dt.x, dt.y, x, y, z,
                     lut.get(), exclude);
  return stack;
}

test::Bytes smooth_volume_axes(test::Bytes volume, int x, int y, int z, AxisThresholds dt, int bt,
                               bool exclude) {
  test::Lut lut(bt, 2);
  drovel_smoothing3d(nullptr, nullptr, false, volume.data(), dt.x, dt.y, dt.z, x, y, z, lut.get(),
                     exclude);
  return volume;
}

test::Bytes edge_slices(test::Bytes stack, int x, int y, int z, bool small_mask, bool strength,
                        bool thin, int max_no, int bt, int drawing_mode) {
  test::Lut lut(bt, 6);
  const size_t plane = static_cast<size_t>(x) * y;
  std::vector<int> response(plane);
  test::Bytes marks(plane);
  for (int i = 0; i < z; ++i) {
    unsigned char* slice = stack.data() + plane * i;
    // Strength output ends with the rescaled response written over the slice, so `thin` and
    // `drawing_mode` have no effect on it.
    if (strength) {
      (small_mask ? drovel_principle_small : drovel_principle)(slice, response.data(), lut.get(),
                                                               max_no, x, y);
      int_to_uchar(response.data(), slice, static_cast<int>(plane));
      continue;
    }
    // The buffer is reused, so marks of the previous slice must be cleared; 100 lies above the
    // edge marks, which go up to 7.
    std::fill(marks.begin(), marks.end(), 100);
    (small_mask ? drovel_edges_small : drovel_edges)(slice, response.data(), marks.data(),
                                                     lut.get(), max_no, x, y);
    // Thinning needs the response and marks of this slice's localisation, and must change the
    // marks before they are drawn.
    if (thin) drovel_thin(response.data(), marks.data(), x, y);
    edge_draw(slice, marks.data(), x, y, drawing_mode);
  }
  return stack;
}

Samples smooth_slices_u16(Samples stack, int x, int y, int z, bool flat, float dt, int bt,
                          bool exclude) {
  unsigned char* lut = nullptr;
  // The table is allocated through the pointer and must live until the smoothing returns; the
  // matching free follows. A single call takes the whole stack.
  setup_brightness_lut_u16(&lut, bt, 2);
  drovel_smoothing2d_threaded_u16(nullptr, nullptr, flat, stack.data(), dt, dt, x, y, z, lut,
                                  exclude, 1);
  free_brightness_lut_u16(lut);
  return stack;
}

Samples smooth_volume_u16(Samples volume, int x, int y, int z, bool flat, float dt, int bt,
                          bool exclude) {
  unsigned char* lut = nullptr;
  setup_brightness_lut_u16(&lut, bt, 2);
  drovel_smoothing3d_threaded_u16(nullptr, nullptr, flat, volume.data(), dt, dt, dt, x, y, z, lut,
                                  exclude, 1);
  free_brightness_lut_u16(lut);
  return volume;
}

// Takes the brightness threshold itself, so no table is set up here.
Samples edge_slices_u16(Samples stack, int x, int y, int z, bool small_mask, bool strength,
                        bool thin, int max_no, int bt, int drawing_mode) {
  const size_t plane = static_cast<size_t>(x) * y;
  for (int i = 0; i < z; ++i)
    drovel_edges_threaded_u16(small_mask, stack.data() + plane * i, strength, thin, max_no, bt, x,
                              y, drawing_mode, 1);
  return stack;
}

Samples little_endian_samples(const test::Bytes& bytes) {
  // Halving drops an odd last byte. The low byte comes first: 0x8A, 0x04 gives 0x048A, or 1162.
  Samples s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

Samples epi16_stack() {
  return little_endian_samples(test::read_file(test::sample_path("epi_128x96x24.u16")));
}

test::Bytes epi_stack() { return test::read_file(test::sample_path("epi_128x96x24.u8")); }

}  // namespace imagej
