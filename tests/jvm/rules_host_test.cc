// The library's rules on the natives in a real JVM: what the threaded,
// 16-bit and per-axis natives refuse, with the message the C interface
// gives for the same arguments, and the limits and the version the host
// class asks the library for.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovel_c.h"
#include "jvm_runner.h"
#include "test_support.h"

namespace {

using test::Bytes;

constexpr int kX = 12, kY = 10, kZ = 3;

struct Refusal {
  std::vector<std::string> args;  // HostHarness's, before the files
  // The C interface's call with the same arguments, on its own image.
  std::function<drovel_status(unsigned char*, unsigned short*)> call;
  const char* names;  // how the message begins: the argument at fault
};

// Each of these once ran, or ran with a result, where the byte natives
// that the host has always had still do: bt 0 and negative, max_no outside
// 1..3700 (the 3x3 mask reads none), no slices; and some that never did.
TEST(HostRules, OtherNativesRefuseWithTheLibrarysMessage) {
  const Bytes image = test::blocky_image(kX, kY, kZ, 4, 10);
  const Refusal cases[] = {
      {{"smooth2d_threaded", "0", "1", "0", "12", "10", "3", "1", "2"},
       [](unsigned char* i, unsigned short*) {
         return drovel_smooth_slices_u8(i, kX, kY, kZ, 0, 1, 1, 0, 1, 2, nullptr, nullptr);
       },
       "bt 0 "},
      {{"smooth3d_threaded", "0", "1", "-20", "12", "10", "3", "0", "1"},
       [](unsigned char* i, unsigned short*) {
         return drovel_smooth_volume_u8(i, kX, kY, kZ, 0, 1, 1, 1, -20, 0, 1, nullptr, nullptr);
       },
       "bt -20 "},
      {{"smooth2d_threaded", "0", "1", "20", "12", "10", "0", "0", "1"},
       [](unsigned char* i, unsigned short*) {
         return drovel_smooth_slices_u8(i, kX, kY, 0, 0, 1, 1, 20, 0, 1, nullptr, nullptr);
       },
       "z_size 0 "},
      {{"smooth3d_threaded", "0", "1", "20", "0", "10", "3", "0", "1"},
       [](unsigned char* i, unsigned short*) {
         return drovel_smooth_volume_u8(i, 0, kY, kZ, 0, 1, 1, 1, 20, 0, 1, nullptr, nullptr);
       },
       "x_size 0 "},
      {{"smooth3d_threaded", "0", "322", "20", "12", "10", "3", "0", "1"},
       [](unsigned char* i, unsigned short*) {
         return drovel_smooth_volume_u8(i, kX, kY, kZ, 0, 322, 322, 322, 20, 0, 1, nullptr,
                                        nullptr);
       },
       "dt_x 322 "},
      {{"smooth2d_axes", "0", "1", "NaN", "20", "12", "10", "3", "0", "1"},
       [](unsigned char* i, unsigned short*) {
         return drovel_smooth_slices_u8(i, kX, kY, kZ, 0, 1, NAN, 20, 0, 1, nullptr, nullptr);
       },
       "dt_y nan "},
      {{"smooth2d_axes", "1", "1", "1", "20", "12", "10", "3", "0", "-1"},
       [](unsigned char* i, unsigned short*) {
         return drovel_smooth_slices_u8(i, kX, kY, kZ, 1, 1, 1, 20, 0, -1, nullptr, nullptr);
       },
       "threads -1 "},
      {{"edges_threaded", "0", "0", "1", "3701", "20", "12", "10", "0", "1"},
       [](unsigned char* i, unsigned short*) {
         return drovel_edges_u8(i, kX, kY, 0, 20, 3701, 1, 0, 1, nullptr, nullptr);
       },
       "max_no 3701 "},
      {{"edges_threaded", "1", "1", "0", "0", "20", "12", "10", "0", "1"},
       [](unsigned char* i, unsigned short*) {
         return drovel_edge_strength_u8(i, kX, kY, 1, 20, 0, 1, nullptr, nullptr);
       },
       "max_no 0 "},
      {{"smooth2d_u16", "0", "1", "0", "12", "10", "3", "1"},
       [](unsigned char*, unsigned short* i) {
         return drovel_smooth_slices_u16(i, kX, kY, kZ, 0, 1, 1, 0, 1, 1, nullptr, nullptr);
       },
       "bt 0 "},
      {{"smooth3d_axes_u16", "0", "1", "1", "400", "20", "12", "10", "3", "0", "1"},
       [](unsigned char*, unsigned short* i) {
         return drovel_smooth_volume_u16(i, kX, kY, kZ, 0, 1, 1, 400, 20, 0, 1, nullptr, nullptr);
       },
       "dt_z 400 "},
      {{"edges_u16", "0", "0", "1", "-1", "20", "12", "10", "0"},
       [](unsigned char*, unsigned short* i) {
         return drovel_edges_u16(i, kX, kY, 0, 20, -1, 1, 0, 1, nullptr, nullptr);
       },
       "max_no -1 "},
  };
  for (const Refusal& c : cases) {
    Bytes bytes(image);
    std::vector<unsigned short> samples(image.begin(), image.end());
    ASSERT_EQ(c.call(bytes.data(), samples.data()), DROVEL_INVALID_ARGUMENT) << c.args[0];
    const std::string message = drovel_last_error();
    EXPECT_EQ(message.rfind(c.names, 0), 0u) << message;

    const bool wide = c.args[0].find("_u16") != std::string::npos;
    Bytes in = image;
    if (wide) {
      in.assign(2 * image.size(), 0);  // little-endian samples 0..255
      for (size_t i = 0; i < image.size(); ++i) in[2 * i] = image[i];
    }
    const jvm::Run run = jvm::run_harness(c.args, in);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_TRUE(run.jni_warnings.empty()) << run.output;
    EXPECT_EQ(run.exception, "java.lang.IllegalArgumentException: " + message) << c.args[0];
    EXPECT_TRUE(run.progress.empty()) << c.args[0];
    EXPECT_EQ(run.image, in) << c.args[0];
  }
}

// The "limit name value" lines of HostHarness limits.
std::map<std::string, std::string> limits(const jvm::Run& run) {
  std::map<std::string, std::string> found;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, name, value;
    if (words >> word >> name >> value && word == "limit") found[name] = value;
  }
  return found;
}

// The host class's limits are the library's, which the plugin's dialog
// states; the jar carries the version of the library it was built with.
TEST(HostRules, LimitsAndVersionAreTheLibrarys) {
  const jvm::Run run = jvm::run_harness({"limits"}, Bytes(1), jvm::Host::kFromJar);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.exception.empty()) << run.exception;
  std::map<std::string, std::string> got = limits(run);
  EXPECT_EQ(got["version"], DROVEL_VERSION_STRING);
  EXPECT_EQ(got["version"], drovel_version_string());
  EXPECT_EQ(got["jar_version"], drovel_version_string()) << run.output;
  EXPECT_EQ(std::strtof(got["slice_dt"].c_str(), nullptr), drovel_slice_dt_limit());
  EXPECT_EQ(std::strtof(got["volume_dt"].c_str(), nullptr), drovel_volume_dt_limit());
  EXPECT_EQ(got["bt_min"], std::to_string(drovel_bt_min()));
  EXPECT_EQ(got["bt_max_8"], std::to_string(drovel_bt_max(8)));
  EXPECT_EQ(got["bt_max_16"], std::to_string(drovel_bt_max(16)));
  EXPECT_EQ(got["bt_max_12"], "0");
  EXPECT_EQ(got["max_no_min"], std::to_string(drovel_max_no_min()));
  EXPECT_EQ(got["max_no_max"], std::to_string(drovel_max_no_max()));
  EXPECT_EQ(got["max_no_default"], std::to_string(DROVEL_MAX_NO_DEFAULT));
  // As HostHarness asks: 1, 0.45, 5.6, 11584.4, 11584.5, 0, -1, NaN.
  const float dts[] = {1, 0.45f, 5.6f, 11584.4f, 11584.5f, 0, -1, NAN};
  const int reaches[] = {3, 1, 12, 23169, -1, -1, -1, -1};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got["half_extent_" + std::to_string(i)], std::to_string(reaches[i])) << dts[i];
    EXPECT_EQ(drovel_half_extent(dts[i]), reaches[i]) << dts[i];
  }

  // The built classes, outside the jar, carry no version.
  const jvm::Run classes = jvm::run_harness({"limits"}, Bytes(1));
  EXPECT_EQ(limits(classes)["jar_version"], "null") << classes.output;
}

}  // namespace
