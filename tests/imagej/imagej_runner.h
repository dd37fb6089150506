// Runs the Drovel Filter inside real ImageJ (ij.jar) in a child JVM, for the
// plugin tests, and computes what the library makes of the same pixels.
#ifndef DROVEL_TESTS_IMAGEJ_RUNNER_H
#define DROVEL_TESTS_IMAGEJ_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace imagej {

// How the plugin's class and its native library reach the JVM.
enum class Loading {
  kLibraryPath,  // the built classes, the library from java.library.path
  kJarOnly,      // Drovel_Filter.jar alone: the library comes out of the jar
  // Neither on the class path, for class loaders of the driver's own; with
  // or without the library on java.library.path.
  kNoPlugin,
  kNoPluginButLibraryPath,
};

struct Run {
  std::string output;                   // standard output and standard error together
  std::vector<double> progress;         // every value ImageJ's progress bar was shown
  std::vector<double> plugin_progress;  // the values among them that the plugin sent
  bool finished = false;                // the driver got to its end
  test::Bytes image;                    // the slices after the run, one after the other
  test::Bytes mask;                     // the selection's mask over the whole image, when asked for
};

// `PluginDriver run <image> <options> <out> <extra...>`; options "-" means
// none. With "--mask" among the extras the selection's mask is read too;
// with "--fail-alloc=N" the plugin's native call cannot allocate exactly N
// bytes once (tests/support/failing_alloc.cc).
Run run_plugin(const std::string& image, const std::string& options,
               const std::vector<std::string>& extra = {}, Loading loading = Loading::kLibraryPath);

// `PluginDriver <args...>` with nothing read back but the output;
// `environment` ("env NAME=value ... ") goes before the command.
Run run_driver(const std::vector<std::string>& args, Loading loading = Loading::kLibraryPath,
               const std::string& environment = "");

// Runs a shell command (under `timeout`), returning its output; *status
// receives the exit status.
std::string run_command(const std::string& command, int* status);

std::string quote(const std::string& s);
std::string make_temp_dir();

// What the library itself makes of a stack: each slice by itself, or one volume.
test::Bytes smooth_slices(test::Bytes stack, int x, int y, int z, bool flat, float dt, int bt,
                          bool exclude);
test::Bytes smooth_volume(test::Bytes volume, int x, int y, int z, bool flat, float dt, int bt,
                          bool exclude);

// The same with a distance threshold of its own along x, y and z ({dt_x,
// dt_y, dt_z}; the slices read x and y), by the library's per-axis routines.
struct AxisThresholds {
  float x, y, z;
};
test::Bytes smooth_slices_axes(test::Bytes stack, int x, int y, int z, AxisThresholds dt, int bt,
                               bool exclude);
test::Bytes smooth_volume_axes(test::Bytes volume, int x, int y, int z, AxisThresholds dt, int bt,
                               bool exclude);

// The edge operation on each slice by itself, composed of the library's
// exported routines in the order of the edge native: the response and its
// rescaling, or localisation, optional thinning and drawing.
test::Bytes edge_slices(test::Bytes stack, int x, int y, int z, bool small_mask, bool strength,
                        bool thin, int max_no, int bt, int drawing_mode);

// The same for 16-bit samples, by the library's exported 16-bit routines
// (drovel_smoothing2d_threaded_u16, drovel_smoothing3d_threaded_u16,
// drovel_edges_threaded_u16).
using Samples = std::vector<std::uint16_t>;
Samples smooth_slices_u16(Samples stack, int x, int y, int z, bool flat, float dt, int bt,
                          bool exclude);
Samples smooth_volume_u16(Samples volume, int x, int y, int z, bool flat, float dt, int bt,
                          bool exclude);
Samples edge_slices_u16(Samples stack, int x, int y, int z, bool small_mask, bool strength,
                        bool thin, int max_no, int bt, int drawing_mode);

// 16-bit samples as the driver writes them: little-endian.
Samples little_endian_samples(const test::Bytes& bytes);

// The 16-bit epi sample (0..1162), the voxels of samples/epi16_128x96x24.tif.
Samples epi16_stack();

// The epi sample (128 x 96 x 24) as the library reads it.
test::Bytes epi_stack();
constexpr int kEpiX = 128, kEpiY = 96, kEpiZ = 24;

}  // namespace imagej

#endif
