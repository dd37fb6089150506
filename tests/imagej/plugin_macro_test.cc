// The Drovel Filter installed into an ImageJ plugins folder and run by
// ImageJ itself: a real macro under Xvfb (ImageJ 1.53t runs no macro
// headless), through the menu command, before and after Help>Refresh Menus.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    imagej::run_command("mkdir -p " + quote(dir_ + "/plugins") + " && cp " +
                            quote(DROVEL_PLUGIN_JAR) + " " + quote(dir_ + "/plugins/"),
                        &status);
    ASSERT_EQ(status, 0);
  }
  void TearDown() override {
    if (!dir_.empty()) imagej::run_command("rm -rf " + quote(dir_), nullptr);
  }

  // Runs the macro with `java -jar ij.jar -batch`; ImageJ exits 0 even when
  // the macro fails, so the caller checks the files it should have written.
  // *status: the exit status, 124 when the guard's timeout ended ImageJ.
  std::string run_macro(const std::string& macro, int* status = nullptr) {
    const std::string path = dir_ + "/test.ijm";
    std::ofstream(path) << macro;
    return imagej::run_command(quote(DROVEL_XVFB_RUN) + " -a timeout 120 " + quote(DROVEL_JAVA) +
                                   " -Duser.home=" + quote(dir_) + " -jar " + quote(DROVEL_IJ_JAR) +
                                   " -ijpath " + quote(dir_) + " -batch " + quote(path),
                               status);
  }

  std::string dir_;
};

TEST_F(InstalledPlugin, CommandsAreUnderPluginsDrovel) {
  const std::string output = imagej::run_command(
      quote(DROVEL_XVFB_RUN) + " -a timeout 120 " + quote(DROVEL_JAVA) +
          " -Duser.home=" + quote(dir_) + " -Dplugins.dir=" + quote(dir_) + " -cp " +
          quote(std::string(DROVEL_IJ_JAR) + ":" + DROVEL_DRIVER_CLASSES) + " PluginDriver menus",
      nullptr);
  EXPECT_NE(output.find("menu Plugins>Drovel>Drovel Filter...\n"), std::string::npos) << output;
  EXPECT_NE(output.find("menu Plugins>Drovel>About Drovel Filter...\n"), std::string::npos)
      << output;
}

// Every field gets a value other than its default, so a key the dialog does
// not know would change the result.
TEST_F(InstalledPlugin, MacroRunsMatchTheLibraryBeforeAndAfterRefreshMenus) {
  const std::string epi_tif = test::sample_path("epi_128x96x24.tif");
  const std::string macro =
      "open(\"" + epi_tif +
      "\");\n"
      "print(\"source \" + call(\"DrovelFilter3D.librarySource\"));\n"
      "run(\"Drovel Filter...\", \"operation=[Smooth as a volume] distance_threshold=1.5 "
      "brightness_threshold=30 leave_out_centre\");\n"
      "saveAs(\"Raw Data\", \"" +
      dir_ +
      "/volume.raw\");\n"
      "close();\n"
      "run(\"Refresh Menus\");\n"
      "open(\"" +
      epi_tif +
      "\");\n"
      "run(\"Drovel Filter...\", \"operation=[Smooth slice by slice] brightness_threshold=12 "
      "flat_3x3 stack\");\n"
      "saveAs(\"Raw Data\", \"" +
      dir_ +
      "/slices.raw\");\n"
      "print(\"source \" + call(\"DrovelFilter3D.librarySource\"));\n"
      "close();\n"
      "open(\"" +
      epi_tif +
      "\");\n"
      "run(\"Drovel Filter...\", \"operation=[Detect edges] brightness_threshold=12 "
      "edge_mask=37-pixel thin_edges geometric_threshold=2000 white_rings stack\");\n"
      "saveAs(\"Raw Data\", \"" +
      dir_ +
      "/edges.raw\");\n"
      "close();\n"
      "open(\"" +
      epi_tif +
      "\");\n"
      "run(\"Drovel Filter...\", \"operation=[Edge strength] edge_mask=3x3 stack\");\n"
      "saveAs(\"Raw Data\", \"" +
      dir_ + "/strength.raw\");\n";
  const std::string output = run_macro(macro);

  const Bytes epi = imagej::epi_stack();
  EXPECT_EQ(test::read_file(dir_ + "/volume.raw"),
            imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, false, 1.5f, 30, true))
      << output;
  EXPECT_EQ(test::read_file(dir_ + "/slices.raw"),
            imagej::smooth_slices(epi, kEpiX, kEpiY, kEpiZ, true, 4, 12, false))
      << output;
  EXPECT_EQ(test::read_file(dir_ + "/edges.raw"),
            imagej::edge_slices(epi, kEpiX, kEpiY, kEpiZ, false, false, true, 2000, 12, 0))
      << output;
  EXPECT_EQ(test::read_file(dir_ + "/strength.raw"),
            imagej::edge_slices(epi, kEpiX, kEpiY, kEpiZ, true, true, false, 2775, 20, 0))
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

// In a macro run without ImageJ's window (-batch) nobody could close an
// error dialog, and ImageJ would wait for ever: a refusal goes to the log
// (standard output here) instead, the macro ends at the command, and ImageJ
// exits by itself, long before the guard's timeout. A value, an image type
// and a virtual stack as a volume.
TEST_F(InstalledPlugin, BatchMacroRefusalsGoToTheLogAndEndTheMacro) {
  const std::string epi_tif = test::sample_path("epi_128x96x24.tif");
  struct Case {
    std::string open;
    std::string options;
    std::string message;
  };
  const Case cases[] = {
      {"open(\"" + epi_tif + "\");", "operation=[Smooth slice by slice] distance_threshold=0 stack",
       "Drovel Filter: The distance threshold must be a number above 0 and below 11584.5 (got "
       "0)."},
      {"open(\"" + epi_tif +
           "\"); run(\"Fire\"); run(\"RGB Color\"); "
           "run(\"8-bit Color\", \"number=256\");",
       "operation=[Detect edges] stack",
       "Drovel Filter: The Drovel Filter works on greyscale (8-bit, 16-bit and 32-bit) and RGB "
       "images; this one is 8-bit with a colour table.\n"},
      {"run(\"TIFF Virtual Stack...\", \"open=" + epi_tif + "\");",
       "operation=[Smooth as a volume]",
       "Drovel Filter: Smoothing as a volume needs the whole stack in memory, and this is a "
       "virtual stack.\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string output =
        run_macro(c.open + "\nprint(\"before\");\nrun(\"Drovel Filter...\", \"" + c.options +
                      "\");\nprint(\"after\");\n",
                  &status);
    EXPECT_EQ(status, 0) << c.options << "\n" << output;
    EXPECT_NE(output.find("before\n" + c.message), std::string::npos) << output;
    EXPECT_EQ(output.find("after"), std::string::npos) << output;
  }
}

// A user's run: the dialog filled in and OK clicked, with the recorder on.
// The recorded line names every field by its key, and replayed (headless)
// it gives the same pixels.
TEST_F(InstalledPlugin, DialogRunIsRecordedAndTheRecordingRepeatsIt) {
  const Bytes epi = imagej::epi_stack();
  const size_t plane = static_cast<size_t>(kEpiX) * kEpiY;
  Bytes first_slice_edges = epi;
  const Bytes edges = imagej::edge_slices(Bytes(epi.begin(), epi.begin() + plane), kEpiX, kEpiY, 1,
                                          true, false, false, 2775, 20, 1);
  std::copy(edges.begin(), edges.end(), first_slice_edges.begin());
  struct Case {
    std::vector<std::string> dialog;  // stack question's answer, then the fields set
    std::string recorded;
    Bytes want;
  };
  // Numeric fields: 0 brightness, 1 distance, 2..4 X, Y, Z, 5 geometric; check
  // boxes: 0 scaled, 1 per axis, 2 flat, 3 leave out centre, 4 thin, 5 rings.
  const Case cases[] = {
      {{"yes", "choice:0=Smooth slice by slice", "number:0=30", "number:1=1.5", "check:3=on"},
       "run(\"Drovel Filter...\", \"operation=[Smooth slice by slice] brightness_threshold=30 "
       "distance_threshold=1.5 x_distance=4 y_distance=4 z_distance=4 leave_out_centre "
       "edge_mask=37-pixel thin_edges geometric_threshold=2775 white_rings stack\");",
       imagej::smooth_slices(epi, kEpiX, kEpiY, kEpiZ, false, 1.5f, 30, true)},
      {{"none", "choice:0=Smooth as a volume", "number:1=1", "check:2=on"},
       "run(\"Drovel Filter...\", \"operation=[Smooth as a volume] brightness_threshold=20 "
       "distance_threshold=1 x_distance=4 y_distance=4 z_distance=4 flat_3x3 edge_mask=37-pixel "
       "thin_edges geometric_threshold=2775 white_rings\");",
       imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, true, 1, 20, false)},
      {{"no", "choice:0=Detect edges", "choice:1=3x3", "check:4=off", "check:5=off"},
       "run(\"Drovel Filter...\", \"operation=[Detect edges] brightness_threshold=20 "
       "distance_threshold=4 x_distance=4 y_distance=4 z_distance=4 edge_mask=3x3 "
       "geometric_threshold=2775 slice\");",
       first_slice_edges},
      // The new fields: explicit X, Y, Z distances, and the distance in mm
      // (the stack is 2 x 2 x 2.2 mm), recorded and replayed to the byte.
      {{"none", "choice:0=Smooth as a volume", "check:1=on", "number:2=1.5", "number:3=0.75",
        "number:4=0.5", "check:3=on"},
       "run(\"Drovel Filter...\", \"operation=[Smooth as a volume] brightness_threshold=20 "
       "distance_threshold=4 per_axis x_distance=1.5 y_distance=0.75 z_distance=0.5 "
       "leave_out_centre edge_mask=37-pixel thin_edges geometric_threshold=2775 "
       "white_rings\");",
       imagej::smooth_volume_axes(epi, kEpiX, kEpiY, kEpiZ, {1.5f, 0.75f, 0.5f}, 20, true)},
      {{"yes", "choice:0=Smooth slice by slice", "number:1=3", "check:0=on"},
       "run(\"Drovel Filter...\", \"operation=[Smooth slice by slice] brightness_threshold=20 "
       "distance_threshold=3 scaled x_distance=4 y_distance=4 z_distance=4 edge_mask=37-pixel "
       "thin_edges geometric_threshold=2775 white_rings stack\");",
       imagej::smooth_slices_axes(epi, kEpiX, kEpiY, kEpiZ, {1.5f, 1.5f, 0}, 20, false)},
  };
  for (const auto& c : cases) {
    std::string command =
        quote(DROVEL_XVFB_RUN) + " -a timeout 120 " + quote(DROVEL_JAVA) +
        " -Duser.home=" + quote(dir_) + " -Dplugins.dir=" + quote(dir_) + " -cp " +
        quote(std::string(DROVEL_IJ_JAR) + ":" + DROVEL_DRIVER_CLASSES) +
        " PluginDriver interactive " + quote(test::sample_path("epi_128x96x24.tif")) + " " +
        quote(dir_ + "/dialog.raw");
    for (const auto& d : c.dialog) command += " " + quote(d);
    const std::string output = imagej::run_command(command, nullptr);
    EXPECT_NE(output.find("recorded " + c.recorded + "\n"), std::string::npos) << output;
    EXPECT_EQ(test::read_file(dir_ + "/dialog.raw"), c.want) << c.recorded;

    const size_t open = c.recorded.find("\", \"") + 4;
    const std::string options = c.recorded.substr(open, c.recorded.rfind("\");") - open);
    const imagej::Run replay = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), options);
    EXPECT_EQ(replay.image, c.want) << options << "\n" << replay.output;
  }
}

}  // namespace

// The dialog on a 16-bit stack offers the brightness threshold of the
// stack's range (round(20 * 1162 / 255) = 91 for 0..1162), which the
// recorder then writes down.
TEST_F(InstalledPlugin, DialogOn16BitStackOffersTheThresholdOfItsRange) {
  const std::string command =
      quote(DROVEL_XVFB_RUN) + " -a timeout 120 " + quote(DROVEL_JAVA) +
      " -Duser.home=" + quote(dir_) + " -Dplugins.dir=" + quote(dir_) + " -cp " +
      quote(std::string(DROVEL_IJ_JAR) + ":" + DROVEL_DRIVER_CLASSES) +
      " PluginDriver interactive " + quote(test::sample_path("epi16_128x96x24.tif")) + " " +
      quote(dir_ + "/dialog.raw") + " none 'choice:0=Smooth as a volume' number:1=1";
  const std::string output = imagej::run_command(command, nullptr);
  EXPECT_NE(output.find("recorded run(\"Drovel Filter...\", \"operation=[Smooth as a volume] "
                        "brightness_threshold=91 distance_threshold=1 "),
            std::string::npos)
      << output;
  EXPECT_EQ(
      imagej::little_endian_samples(test::read_file(dir_ + "/dialog.raw")),
      imagej::smooth_volume_u16(imagej::epi16_stack(), kEpiX, kEpiY, kEpiZ, false, 1, 91, false));
}

namespace {

std::string interactive_command(const std::string& dir, const std::string& image,
                                const std::string& out, const std::vector<std::string>& steps) {
  std::string command = quote(DROVEL_XVFB_RUN) + " -a timeout 120 " + quote(DROVEL_JAVA) +
                        " -Duser.home=" + quote(dir) + " -Dplugins.dir=" + quote(dir) + " -cp " +
                        quote(std::string(DROVEL_IJ_JAR) + ":" + DROVEL_DRIVER_CLASSES) +
                        " PluginDriver interactive " + quote(image) + " " + quote(out);
  for (const auto& s : steps) command += " " + quote(s);
  return command;
}

}  // namespace

// The preview shows the shown slice exactly as the run then makes it, for
// each operation; for a volume computed from the slices the window reaches,
// also at the first and last slices, where the stack's mirrored border
// enters, and with a window that reaches further in z than in x and y.
TEST_F(InstalledPlugin, PreviewIsTheRunsSlice) {
  const Bytes epi = imagej::epi_stack();
  struct Case {
    int slice;  // shown, from 1
    std::vector<std::string> steps;
    Bytes want;  // the whole run, 16-bit samples little-endian
    const char* image = "epi_128x96x24.tif";
  };
  const imagej::Samples wide =
      imagej::smooth_volume_u16(imagej::epi16_stack(), kEpiX, kEpiY, kEpiZ, false, 1, 91, true);
  Bytes wide_bytes;
  for (std::uint16_t v : wide) {
    wide_bytes.push_back(static_cast<unsigned char>(v & 0xff));
    wide_bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  const Case cases[] = {
      {7,
       {"yes", "choice:0=Smooth slice by slice", "number:1=1.5", "check:3=on"},
       imagej::smooth_slices(epi, kEpiX, kEpiY, kEpiZ, false, 1.5f, 20, true)},
      {12,
       {"yes", "choice:0=Detect edges"},
       imagej::edge_slices(epi, kEpiX, kEpiY, kEpiZ, false, false, true, 2775, 20, 0)},
      {3,
       {"yes", "choice:0=Edge strength", "choice:1=3x3"},
       imagej::edge_slices(epi, kEpiX, kEpiY, kEpiZ, true, true, false, 2775, 20, 0)},
      {1,
       {"none", "choice:0=Smooth as a volume", "number:1=1", "check:3=on"},
       imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, false, 1, 20, true)},
      {23,
       {"none", "choice:0=Smooth as a volume", "check:1=on", "number:2=0.5", "number:3=0.5",
        "number:4=2.6"},
       imagej::smooth_volume_axes(epi, kEpiX, kEpiY, kEpiZ, {0.5f, 0.5f, 2.6f}, 20, false)},
      {12,
       {"none", "choice:0=Smooth as a volume", "number:1=2", "check:0=on"},
       imagej::smooth_volume_axes(epi, kEpiX, kEpiY, kEpiZ, {1, 1, static_cast<float>(2 / 2.2)}, 20,
                                  false)},
      {24,
       {"none", "choice:0=Smooth as a volume", "check:2=on", "check:3=on"},
       imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, true, 1, 20, true)},
      {2,
       {"none", "choice:0=Smooth as a volume", "number:1=1", "check:3=on"},
       wide_bytes,
       "epi16_128x96x24.tif"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> steps = c.steps;
    steps.push_back("slice:" + std::to_string(c.slice));
    steps.push_back("preview");
    const std::string out = dir_ + "/preview.raw";
    const std::string output = imagej::run_command(
        interactive_command(dir_, test::sample_path(c.image), out, steps), nullptr);
    const Bytes run = test::read_file(out);
    EXPECT_EQ(run, c.want) << c.steps[1] << "\n" << output;
    const Bytes preview = test::read_file(out + ".preview");
    const size_t plane = run.size() / kEpiZ;
    const Bytes want_slice(c.want.begin() + (c.slice - 1) * plane,
                           c.want.begin() + c.slice * plane);
    const Bytes in = std::string(c.image) == "epi_128x96x24.tif"
                         ? epi
                         : test::read_file(test::sample_path("epi_128x96x24.u16"));
    EXPECT_NE(preview, Bytes(in.begin() + (c.slice - 1) * plane, in.begin() + c.slice * plane))
        << c.steps[1] << " " << c.slice;
    EXPECT_EQ(preview, want_slice) << c.image << " " << c.steps[1] << " slice " << c.slice;
  }
}

// A typo: OK says what was typed and opens the dialog again with the other
// entries kept and the faulty field at its last good value (1.5, typed
// before the typo); the run then uses those values, and the next dialog
// offers them, nothing invalid. Fields the operation does not read are
// disabled.
TEST_F(InstalledPlugin, TypoReopensTheDialogWithTheOtherEntriesKept) {
  const Bytes epi = imagej::epi_stack();
  const std::string out = dir_ + "/typo.raw";
  const std::string output = imagej::run_command(
      interactive_command(dir_, test::sample_path("epi_128x96x24.tif"), out,
                          {"yes", "choice:0=Smooth slice by slice", "number:0=30", "number:1=1.5",
                           "check:3=on", "number:1=1,5x", "ok", "error", "reopen"}),
      nullptr);
  EXPECT_NE(output.find("error The distance threshold must be a number above 0 and below "
                        "11584.5 (got \"1,5x\")."),
            std::string::npos)
      << output;
  // Again: brightness 30 kept, distance back to 1.5, X Y Z and the edge fields
  // unused, leave out centre kept (check boxes: scaled, per axis, flat,
  // leave out centre, thin, rings, preview).
  const std::string fields =
      "fields 30 1.50 4.00(off) 4.00(off) 4.00(off) 2775(off) | off off off on on(off) on(off) "
      "off";
  const size_t again = output.find(fields);
  EXPECT_NE(again, std::string::npos) << output;
  EXPECT_EQ(test::read_file(out),
            imagej::smooth_slices(epi, kEpiX, kEpiY, kEpiZ, false, 1.5f, 30, true));
  // The next dialog: the values of the run.
  EXPECT_NE(output.find(fields, again + 1), std::string::npos) << output;
}

// The stack can be browsed while it is smoothed as a volume (the driver
// holds the run in its progress report until the browse is done), the
// status line says what is going on, and the result is the library's all
// the same.
TEST_F(InstalledPlugin, StackCanBeBrowsedDuringAVolumeRun) {
  const Bytes epi = imagej::epi_stack();
  const std::string out = dir_ + "/browse.raw";
  const std::string output = imagej::run_command(
      interactive_command(
          dir_, test::sample_path("epi_128x96x24.tif"), out,
          {"none", "choice:0=Smooth as a volume", "number:1=5", "slice:3", "browse"}),
      nullptr);
  EXPECT_NE(output.find("browsed 24 while running"), std::string::npos) << output;
  // The status line says what runs, and at the end how long it took, not a rate per slice.
  EXPECT_NE(output.find("status while running Smoothing as a volume: slice "), std::string::npos)
      << output;
  EXPECT_NE(output.find("status after Drovel Filter: volume of 128 x 96 x 24 took "),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("pixels/second"), std::string::npos) << output;
  // Short runs in milliseconds, never "0.00 seconds".
  const std::regex took("24 took ([1-9][0-9]* ms|[0-9]+\\.[0-9][0-9] seconds)");
  EXPECT_TRUE(std::regex_search(output, took)) << output;
  EXPECT_EQ(output.find("took 0.00 seconds"), std::string::npos) << output;
  EXPECT_EQ(test::read_file(out),
            imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, false, 5, 20, false));
}

// Esc during a run from the dialog, a volume or a stack slice by slice: the
// stack is left as it was (the slices finished before Esc get their
// originals back, those under way stop), and the status line says so after
// ImageJ's own rate, which it replaces.
TEST_F(InstalledPlugin, EscLeavesTheStackUnchangedAndSaysSo) {
  struct Case {
    const char* name;
    const char* stack_question;  // ImageJ's "process all slices?" answer
    const char* operation;
  };
  const Case cases[] = {{"volume", "none", "choice:0=Smooth as a volume"},
                        {"slices", "yes", "choice:0=Smooth slice by slice"}};
  for (const Case& c : cases) {
    const std::string out = dir_ + "/escape_" + c.name + ".raw";
    const std::string output = imagej::run_command(
        interactive_command(dir_, test::sample_path("epi_128x96x24.tif"), out,
                            {c.stack_question, c.operation, "number:1=5", "escape"}),
        nullptr);
    EXPECT_NE(output.find("pressing Esc"), std::string::npos) << c.name << output;
    EXPECT_NE(output.find("status after Drovel Filter cancelled: the stack is unchanged\n"),
              std::string::npos)
        << c.name << output;
    EXPECT_EQ(test::read_file(out), imagej::epi_stack()) << c.name;
  }
}

// A bad value while previewing: the status line says what is wrong (ImageJ
// clears it after each preview), the Preview box that the slice shown is not
// up to date, and the dialog's note why.
TEST_F(InstalledPlugin, BadValueWhilePreviewingIsToldInTheStatusLine) {
  const std::string output = imagej::run_command(
      interactive_command(dir_, test::sample_path("epi_128x96x24.tif"), dir_ + "/bad.raw",
                          {"none", "preview", "number:1=1.5x", "status:got", "note", "cancel"}),
      nullptr);
  const std::string message =
      "The distance threshold must be a number above 0 and below 11584.5 (got \"1.5x\").";
  EXPECT_NE(output.find("status now Drovel Filter: " + message + "\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("preview label Preview (not updated)\n"), std::string::npos) << output;
  // The note in its lines.
  EXPECT_NE(output.find("note Preview not updated: The distance threshold must be a number above "
                        "0 and / below 11584.5 (got \"1.5x\")."),
            std::string::npos)
      << output;
}

// The dialog's note gives the distances in pixels on each axis and the
// window's size as they change, and warns of a window that makes the run
// long: 6 mm on the 2 x 2 x 2.2 mm stack, then 24 mm.
TEST_F(InstalledPlugin, NoteShowsTheWindowInPixels) {
  const std::string output = imagej::run_command(
      interactive_command(
          dir_, test::sample_path("epi_128x96x24.tif"), dir_ + "/note.raw",
          {"none", "choice:0=Smooth as a volume", "check:0=on", "number:1=6", "note", "number:1=24",
           "note", "choice:0=Smooth slice by slice", "note", "cancel"}),
      nullptr);
  // Half-extents trunc(2 sigma) + 1: 7, 7 and 6; then 25, 25 and 22.
  EXPECT_NE(output.find("note Distances in pixels: x 3, y 3, z 2.727; window 15 x 15 x 13 "
                        "voxels\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("note Distances in pixels: x 12, y 12, z 10.91; window 51 x 51 x 45 "
                        "voxels / A large window (117045 voxels for each of 294912): the run "
                        "may take long; Esc stops it.\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("note Distances in pixels: x 12, y 12; window 51 x 51 pixels\n"),
            std::string::npos)
      << output;
}

// A stale volume preview stops: the preview of distance 12 is held in its
// first report while the distance becomes 1; once let go, it makes no
// further report (its stop poll finds it stale), and the preview of
// distance 1 follows, exactly the run's slice.
TEST_F(InstalledPlugin, StalePreviewStopsAndTheNewOneFollows) {
  const std::string out = dir_ + "/stale.raw";
  const std::string output = imagej::run_command(
      interactive_command(
          dir_, test::sample_path("epi_128x96x24.tif"), out,
          {"none", "hold-preview", "choice:0=Smooth as a volume", "number:1=12", "preview-start",
           "await-held", "number:1=1", "release", "preview-wait", "cancel"}),
      nullptr);
  int current = -1, stale_maximum = -1;
  const size_t held = output.find("held at ");
  ASSERT_NE(held, std::string::npos) << output;
  ASSERT_EQ(std::sscanf(output.c_str() + held, "held at %d %d", &current, &stale_maximum), 2);
  const size_t released = output.find("released\n", held);
  ASSERT_NE(released, std::string::npos) << output;
  std::istringstream after(output.substr(released));
  int reports = 0;
  for (std::string line; std::getline(after, line);) {
    int c = 0, m = 0;
    if (std::sscanf(line.c_str(), "report %d %d", &c, &m) != 2) continue;
    ++reports;
    EXPECT_NE(m, stale_maximum) << "a report of the stale preview: " << line << "\n" << output;
  }
  EXPECT_GT(reports, 0) << output;
  const Bytes epi = imagej::epi_stack();
  const Bytes run = imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, false, 1, 20, false);
  const size_t plane = static_cast<size_t>(kEpiX) * kEpiY;
  EXPECT_EQ(test::read_file(out + ".preview"), Bytes(run.begin(), run.begin() + plane));
}

// An edit during a volume run (image 5 inverted while the library works) is
// not overwritten: the result goes to a new window, with a message, and the
// stack keeps the edit.
TEST_F(InstalledPlugin, EditDuringAVolumeRunIsKept) {
  const std::string out = dir_ + "/edit.raw";
  const std::string output = imagej::run_command(
      interactive_command(dir_, test::sample_path("epi_128x96x24.tif"), out,
                          {"none", "choice:0=Smooth as a volume", "number:1=2", "edit"}),
      nullptr);
  EXPECT_NE(output.find("message The stack was changed while it was smoothed as a volume (image "
                        "5 was edited)."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("result window epi_128x96x24.tif smoothed\n"), std::string::npos) << output;
  const Bytes epi = imagej::epi_stack();
  EXPECT_EQ(test::read_file(out),
            imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, false, 2, 20, false));
  Bytes edited = epi;
  const size_t plane = static_cast<size_t>(kEpiX) * kEpiY;
  for (size_t i = 4 * plane; i < 5 * plane; ++i)
    edited[i] = static_cast<std::uint8_t>(255 - epi[i]);
  EXPECT_EQ(test::read_file(out + ".original"), edited);
}

// A typo typed key by key ("1", "1,", "1,5", "1,5x") comes back at the value
// the dialog opened with, not at a prefix of it, and Preview comes back on.
TEST_F(InstalledPlugin, TypoTypedKeyByKeyComesBackAtTheOpeningValue) {
  const std::string out = dir_ + "/keys.raw";
  const std::string output =
      imagej::run_command(interactive_command(dir_, test::sample_path("epi_128x96x24.tif"), out,
                                              {"yes", "preview", "number:1=1", "number:1=1,",
                                               "number:1=1,5", "number:1=1,5x", "ok", "error"}),
                          nullptr);
  EXPECT_NE(output.find("error The distance threshold must be a number above 0 and below "
                        "11584.5 (got \"1,5x\")."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("fields 20 4.00 4.00(off) 4.00(off) 4.00(off) 2775(off) | off off off off "
                        "on(off) on(off) on\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(test::read_file(out),
            imagej::smooth_slices(imagej::epi_stack(), kEpiX, kEpiY, kEpiZ, false, 4, 20, false));
}

// A 32-bit stack in the dialog: the brightness threshold in its units,
// 20/255 of its range by default (5 of -5..58.75), the range field, and the
// note's range and threshold in 16-bit levels; the recorder writes both.
TEST_F(InstalledPlugin, DialogOn32BitStackSaysWhatItQuantisesOver) {
  const std::string output = imagej::run_command(
      interactive_command(dir_, test::sample_path("epi_128x96x24.tif"), dir_ + "/float.raw",
                          {"none", "float", "choice:0=Smooth as a volume", "number:1=1", "note"}),
      nullptr);
  EXPECT_NE(output.find("note Distances in pixels: x 1, y 1, z 1; window 7 x 7 x 7 voxels / 16 "
                        "bits over the data's range -5 to 58.75: threshold 5140 levels\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("recorded run(\"Drovel Filter...\", \"operation=[Smooth as a volume] "
                        "brightness_threshold=5 float_range=[Data min to max] "
                        "distance_threshold=1 "),
            std::string::npos)
      << output;
}

// The preview of a 32-bit or RGB stack is the run's slice, sample for
// sample: a 32-bit volume's slices are quantised over the whole volume's
// range, as the run quantises them, not over those the preview reads; a
// slice of an RGB stack is each channel's.
TEST_F(InstalledPlugin, PreviewOf32BitAndRgbStacksIsTheRunsSlice) {
  struct Case {
    const char* kind;
    const char* question;
    const char* operation;
  };
  const Case cases[] = {
      {"float", "none", "choice:0=Smooth as a volume"},
      {"float", "yes", "choice:0=Smooth slice by slice"},
      {"rgb", "none", "choice:0=Smooth as a volume"},
      {"rgb", "yes", "choice:0=Smooth slice by slice"},
  };
  for (const Case& c : cases) {
    const std::string out = dir_ + "/" + c.kind + "_preview.raw";
    const std::string output = imagej::run_command(
        interactive_command(dir_, test::sample_path("epi_128x96x24.tif"), out,
                            {c.question, c.kind, "slice:12", c.operation, "number:1=1", "preview"}),
        nullptr);
    const Bytes run = test::read_file(out);
    const size_t plane = 4 * static_cast<size_t>(kEpiX) * kEpiY;
    ASSERT_EQ(run.size(), plane * kEpiZ) << output;
    EXPECT_EQ(test::read_file(out + ".preview"),
              Bytes(run.begin() + 11 * plane, run.begin() + 12 * plane))
        << c.kind << " " << c.operation << "\n"
        << output;
  }
}
