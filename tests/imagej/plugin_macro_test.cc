// The Drovel Filter installed into an ImageJ plugins folder and run by
// ImageJ itself: a real macro under Xvfb (ImageJ 1.53t runs no macro
// headless), through the menu command, before and after Help>Refresh Menus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "imagej_runner.h"
#include "test_support.h"

namespace {

using imagej::kEpiX;
using imagej::kEpiY;
using imagej::kEpiZ;
using imagej::quote;
using test::Bytes;

bool have_xvfb() { return std::string(DROVEL_XVFB_RUN).find("NOTFOUND") == std::string::npos; }

// A fresh ImageJ folder with the jar in plugins/, and its own home so that
// ImageJ's preferences stay out of the user's.
class InstalledPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    dir_ = imagej::make_temp_dir();
    int status = -1;
    imagej::run_command("mkdir -p " + quote(dir_ + "/plugins") + " && cp " + quote(DROVEL_PLUGIN_JAR) +
                            " " + quote(dir_ + "/plugins/"),
                        &status);
    ASSERT_EQ(status, 0);
  }
  void TearDown() override {
    if (!dir_.empty()) imagej::run_command("rm -rf " + quote(dir_), nullptr);
  }

  // Runs the macro with `java -jar ij.jar -batch`; ImageJ exits 0 even when
  // the macro fails, so the caller checks the files it should have written.
  std::string run_macro(const std::string& macro) {
    const std::string path = dir_ + "/test.ijm";
    std::ofstream(path) << macro;
    return imagej::run_command(quote(DROVEL_XVFB_RUN) + " -a timeout 120 " + quote(DROVEL_JAVA) +
                                   " -Duser.home=" + quote(dir_) + " -jar " + quote(DROVEL_IJ_JAR) +
                                   " -ijpath " + quote(dir_) + " -batch " + quote(path),
                               nullptr);
  }

  std::string dir_;
};

TEST_F(InstalledPlugin, CommandsAreUnderPluginsDrovel) {
  const std::string output = imagej::run_command(
      quote(DROVEL_XVFB_RUN) + " -a timeout 120 " + quote(DROVEL_JAVA) + " -Duser.home=" + quote(dir_) +
          " -Dplugins.dir=" + quote(dir_) + " -cp " +
          quote(std::string(DROVEL_IJ_JAR) + ":" + DROVEL_DRIVER_CLASSES) + " PluginDriver menus",
      nullptr);
  EXPECT_NE(output.find("menu Plugins>Drovel>Drovel Filter...\n"), std::string::npos) << output;
  EXPECT_NE(output.find("menu Plugins>Drovel>About Drovel Filter...\n"), std::string::npos) << output;
}

// Every field gets a value other than its default, so a key the dialog does
// not know would change the result.
TEST_F(InstalledPlugin, MacroRunsReproduceTheLibraryBeforeAndAfterRefreshMenus) {
  const std::string epi_tif = test::sample_path("epi_128x96x24.tif");
  const std::string macro =
      "open(\"" + epi_tif + "\");\n"
      "print(\"source \" + call(\"DrovelFilter3D.librarySource\"));\n"
      "run(\"Drovel Filter...\", \"operation=[Smooth as a volume] distance_threshold=1.5 "
      "brightness_threshold=30 leave_out_centre\");\n"
      "saveAs(\"Raw Data\", \"" + dir_ + "/volume.raw\");\n"
      "close();\n"
      "run(\"Refresh Menus\");\n"
      "open(\"" + epi_tif + "\");\n"
      "run(\"Drovel Filter...\", \"operation=[Smooth slice by slice] brightness_threshold=12 "
      "flat_3x3 stack\");\n"
      "saveAs(\"Raw Data\", \"" + dir_ + "/slices.raw\");\n"
      "print(\"source \" + call(\"DrovelFilter3D.librarySource\"));\n";
  const std::string output = run_macro(macro);

  const Bytes epi = imagej::epi_stack();
  EXPECT_EQ(test::read_file(dir_ + "/volume.raw"),
            imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, false, 1.5f, 30, true))
      << output;
  EXPECT_EQ(test::read_file(dir_ + "/slices.raw"),
            imagej::smooth_slices(epi, kEpiX, kEpiY, kEpiZ, true, 4, 12, false))
      << output;

  // After Refresh Menus a new class loader took its own copy of the library.
  const std::string key = "source the plugin's jar (/native/linux-x86_64/libdrovel.so), copied to ";
  const size_t first = output.find(key);
  ASSERT_NE(first, std::string::npos) << output;
  const size_t second = output.find(key, first + 1);
  ASSERT_NE(second, std::string::npos) << output;
  EXPECT_NE(output.substr(first, output.find('\n', first) - first),
            output.substr(second, output.find('\n', second) - second));
}

}  // namespace
