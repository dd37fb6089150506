// How the Drovel Filter finds its native library: from java.library.path
// when it is there, else a private copy out of Drovel_Filter.jar, a fresh one
// for every class loader (ImageJ makes a new one on Help>Refresh Menus).
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "drovel_c.h"
#include "imagej_runner.h"
#include "test_support.h"

namespace {

using test::Bytes;

const char* kFromJar = "the plugin's jar (/native/linux-x86_64/libdrovel.so), copied to ";

// The library source the driver printed for class loader i.
std::string source_of(const std::string& output, int i) {
  const std::string key = "loader " + std::to_string(i) + " library ";
  const size_t at = output.find(key);
  if (at == std::string::npos) return "";
  return output.substr(at + key.size(), output.find('\n', at) - at - key.size());
}

TEST(PluginLoading, TheJarAloneRunsThePlugin) {
  const Bytes epi = imagej::epi_stack();
  const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                                             "operation=[Smooth as a volume] distance_threshold=1",
                                             {}, imagej::Loading::kJarOnly);
  EXPECT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.image, imagej::smooth_volume(epi, imagej::kEpiX, imagej::kEpiY, imagej::kEpiZ,
                                             false, 1, 20, false));
}

// The About box names the jar's version (its manifest's, the library's
// when it was built) and the running library's; the classes outside a jar
// say they have none.
TEST(PluginLoading, AboutTellsTheJarsAndTheLibrarysVersion) {
  const imagej::Run jar = imagej::run_driver({"about"}, imagej::Loading::kJarOnly);
  EXPECT_NE(jar.output.find(std::string("Version ") + DROVEL_VERSION_STRING + ", native library " +
                            DROVEL_VERSION_STRING + " from " + kFromJar),
            std::string::npos)
      << jar.output;
  const imagej::Run classes = imagej::run_driver({"about"});
  EXPECT_NE(classes.output.find(std::string("Version unknown (classes outside the jar), native "
                                            "library ") +
                                DROVEL_VERSION_STRING + " from java.library.path"),
            std::string::npos)
      << classes.output;
}

TEST(PluginLoading, TwoClassLoadersInOneJvmBothWork) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  const Bytes want = imagej::smooth_slices(camera, x, y, 1, false, 2, 20, true);
  struct Case {
    imagej::Loading loading;
    bool first_from_path;
  };
  const Case cases[] = {{imagej::Loading::kNoPlugin, false},
                        {imagej::Loading::kNoPluginButLibraryPath, true}};
  for (const auto& c : cases) {
    const std::string dir = imagej::make_temp_dir();
    const std::string out0 = dir + "/0.raw", out1 = dir + "/1.raw";
    const imagej::Run run = imagej::run_driver(
        {"twice", DROVEL_PLUGIN_JAR, test::sample_path("camera_512x512.pgm"), out0, out1},
        c.loading);
    EXPECT_TRUE(run.finished) << run.output;
    EXPECT_EQ(test::read_file(out0), want) << run.output;
    EXPECT_EQ(test::read_file(out1), want) << run.output;

    const std::string first = source_of(run.output, 0), second = source_of(run.output, 1);
    if (c.first_from_path) {
      EXPECT_EQ(first, "java.library.path");
    } else {
      EXPECT_EQ(first.rfind(kFromJar, 0), 0u) << first;
    }
    // The second loader finds the library bound to the first and takes a
    // copy of its own, a different file each time, gone once loaded.
    ASSERT_EQ(second.rfind(kFromJar, 0), 0u) << second;
    EXPECT_NE(first, second);
    for (const auto& s : {first, second})
      if (s.rfind(kFromJar, 0) == 0) {
        const std::string copy = s.substr(std::string(kFromJar).size());
        EXPECT_EQ(copy.rfind("/tmp/libdrovel-", 0), 0u) << copy;
        EXPECT_NE(access(copy.c_str(), F_OK), 0) << copy << " left behind";
      }
    // Without the library path no libhwy is mapped at all: the self-contained
    // jar's library has Highway inside, so a machine without libhwy runs the
    // plugin too.
    if (!c.first_from_path && DROVEL_JAR_SELF_CONTAINED) {
      EXPECT_EQ(run.output.find("mapped "), std::string::npos) << run.output;
    }
    std::remove(out0.c_str());
    std::remove(out1.c_str());
    rmdir(dir.c_str());
  }
}

}  // namespace
