// Reading and writing binary PGM files: a table of header fixtures, the
// refusals with their messages and statuses, and the exact bytes written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using test::Bytes;

struct Accepted {
  const char* what;
  std::string file;
  int x_size, y_size;
  std::string pixels;  // missing pixels read as 0
  int bytes_read;
};

const std::string kSix = "\x01\x02\x03\xfd\xfe\xff";

std::vector<Accepted> accepted_cases() {
  const std::string beyond(8999, 'x'), within(8997, 'x');
  return {
      {"plain header", "P5\n3 2\n255\n" + kSix, 3, 2, kSix, 6},
      {"comments between the fields", "P5\n# made by hand\n3 2\n# grey\n255\n" + kSix, 3, 2, kSix,
       6},
      {"several blanks and line feeds", "P5  \n\n 3 \t 2\n\n\n  255\n" + kSix, 3, 2, kSix, 6},
      {"letters and signs are skipped", "P5 w=+3 h=-2 max:255\n" + kSix, 3, 2, kSix, 6},
      // The '#' ends the height and is consumed: "x 7" is no comment, so the
      // maximum grey value is 7 and "255\n" becomes pixels.
      {"'#' straight after the height", "P5\n3 2#x 7\n255\nab", 3, 2, "255\nab", 6},
      {"'#' straight after the maximum", "P5\n3 2\n255#cd\nxyz", 3, 2, "cd\nxyz", 6},
      // The line-read takes 8999 characters: the 9000th, a digit, is a number.
      {"comment longer than the line-read", "P5\n#" + beyond + "4\n3 255\n" + std::string(12, 'p'),
       4, 3, std::string(12, 'p'), 12},
      {"comment line that just fits", "P5\n#" + within + "4\n3 2 255\n" + kSix, 3, 2, kSix, 6},
      {"blank after the maximum, pixels start with a blank", "P5\n3 2\n255  7 8\n9", 3, 2,
       " 7 8\n9", 6},
      {"line feed after the maximum, pixel is a line feed", "P5\n3 2\n255\n\n12345", 3, 2,
       "\n12345", 6},
      {"pixel data cut short", "P5\n3 2\n255\nabcd", 3, 2, std::string("abcd\0\0", 6), 4},
      {"16-bit maximum read as bytes",
       "P5\n2 2\n65535\n" + std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0"), 2, 2,
       "\x12\x34\x56\x78", 4},
  };
}

// Run in a child, so that a file wrongly refused fails one case, not the
// whole binary. The child reports the sizes and pixels after the routine's
// own output.
TEST(GetImage, AcceptedHeaders) {
  test::TempDir dir;
  for (const Accepted& c : accepted_cases()) {
    const std::string path = dir.write("in.pgm", c.file);
    const test::ChildResult r = test::run_in_child([&] {
      unsigned char* image = nullptr;
      int x = 0, y = 0;
      get_image(path.c_str(), &image, &x, &y);
      std::printf("%d %d\n", x, y);
      std::fwrite(image, 1, static_cast<std::size_t>(x) * y, stdout);
      std::free(image);
    });
    EXPECT_TRUE(r.exited && r.status == test::kReturnedNormally) << c.what << ": " << r;
    EXPECT_EQ(r.out, "READ VALUE " + std::to_string(c.bytes_read) + " \n" +
                         std::to_string(c.x_size) + " " + std::to_string(c.y_size) + "\n" +
                         c.pixels)
        << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

struct Refused {
  const char* what;
  std::string file;
  std::string out;
  std::string err;  // "%s" stands for the file name
};

std::string with_name(std::string message, const std::string& name) {
  const auto at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, name);
  return message;
}

TEST(GetImage, RefusedFilesEndTheProcessWithAFailureStatus) {
  const char kHeader[] = "Image %s does not have binary PGM header.\n";
  const char kShort[] = "Image is not binary PGM.\n";
  const Refused cases[] = {
      {"no such file", "-", "", "Can't input image %s.\n"},
      {"plain PGM", "P2\n3 2\n255\n1 2 3 4 5 6\n", "", kHeader},
      {"colour PPM", "P6\n1 1\n255\nabc", "", kHeader},
      {"lower-case magic", "p5\n3 2\n255\n" + kSix, "", kHeader},
      {"magic reversed", "5P\n3 2\n255\n" + kSix, "", kHeader},
      {"empty file", "", "", kHeader},
      {"a lone P", "P", "", kHeader},
      {"ends after the magic", "P5", "", kShort},
      {"ends inside the width", "P5\n3", "", kShort},
      {"ends before the maximum", "P5\n3 2\n", "", kShort},
      {"ends inside a comment", "P5\n3 2\n# and then nothing", "", kShort},
      {"no pixel data", "P5\n3 2\n255\n", "READ VALUE 0 \n", "Image %s is wrong size.\n"},
      {"no pixel data, maximum ended by the end", "P5 1 1 255", "READ VALUE 0 \n",
       "Image %s is wrong size.\n"},
      {"zero width", "P5\n0 2\n255\n" + kSix, "", "Image %s has unusable size 0x2.\n"},
      {"zero height", "P5\n3 0\n255\n" + kSix, "", "Image %s has unusable size 3x0.\n"},
      {"size overflows an int", "P5\n65536 32768\n255\n" + kSix, "",
       "Image %s has unusable size 65536x32768.\n"},
      {"width overflows an int", "P5\n2147483648 1\n255\n" + kSix, "",
       "Image header number 2147483648... is too large for an int.\n"},
      {"maximum overflows an int", "P5\n3 2\n99999999999\n" + kSix, "",
       "Image header number 9999999999... is too large for an int.\n"},
  };
  test::TempDir dir;
  for (const Refused& c : cases) {
    // "-" stands for a file that does not exist.
    const std::string path = c.file == "-" ? dir.file("missing.pgm") : dir.write("in.pgm", c.file);
    const test::ChildResult r = test::run_in_child([&] {
      unsigned char* image = nullptr;
      int x = 0, y = 0;
      get_image(path.c_str(), &image, &x, &y);
    });
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.what << ": " << r;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, with_name(c.err, path)) << c.what;
  }
}

TEST(GetImage, WrongSizeMessageFollowsTheReadValueLine) {
  // Both streams into one file: the order they appear in is the order written.
  test::TempDir dir;
  const std::string path = dir.write("in.pgm", "P5\n3 2\n255\n");
  const test::ChildResult r = test::run_in_child([&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    unsigned char* image = nullptr;
    int x = 0, y = 0;
    get_image(path.c_str(), &image, &x, &y);
  });
  EXPECT_EQ(r.out, "READ VALUE 0 \nImage " + path + " is wrong size.\n");
}

int getint_of(const std::string& text, std::string* rest) {
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  const int value = getint(f);
  rest->clear();
  for (int c; (c = std::getc(f)) != EOF;) rest->push_back(static_cast<char>(c));
  std::fclose(f);
  return value;
}

TEST(Getint, ReadsTheNextNumberAndConsumesItsEnd) {
  struct Case {
    std::string text;
    int value;
    std::string rest;
  };
  const Case cases[] = {
      {"42", 42, ""},
      {"  42x7", 42, "7"},
      {"-7 ", 7, ""},  // no sign
      {"#1 2 3\n5\n", 5, ""},
      {"12#34\n", 12, "34\n"},  // the '#' ends the number and starts no comment
      {"#a\n#b\n\n 0009 1", 9, "1"},
      {"2147483647", 2147483647, ""},
  };
  for (const Case& c : cases) {
    std::string rest;
    EXPECT_EQ(getint_of(c.text, &rest), c.value) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

std::string file_of(const std::string& path) {
  const Bytes b = test::read_file(path);
  return std::string(b.begin(), b.end());
}

TEST(PutImage, ThreeByTwoIsElevenHeaderBytesAndSixPixels) {
  test::TempDir dir;
  const std::string path = dir.file("out.pgm");
  put_image(path.c_str(), reinterpret_cast<const unsigned char*>(kSix.data()), 3, 2);
  const std::string written = file_of(path);
  EXPECT_EQ(written, "P5\n3 2\n255\n" + kSix);
  EXPECT_EQ(written.size(), 11u + 6u);
}

TEST(PutImage, WhatItWritesReadsBack) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::TempDir dir;
  const std::string path = dir.file("camera.pgm");
  put_image(path.c_str(), camera.data(), x, y);
  EXPECT_EQ(test::read_file(path), test::read_file(test::sample_path("camera_512x512.pgm")));
  unsigned char* image = nullptr;
  int rx = 0, ry = 0;
  testing::internal::CaptureStdout();
  get_image(path.c_str(), &image, &rx, &ry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "READ VALUE 262144 \n");
  ASSERT_EQ(rx * ry, x * y);
  EXPECT_EQ(Bytes(image, image + rx * ry), camera);
  std::free(image);
}

TEST(PutImage, FailuresEndTheProcessWithAFailureStatus) {
  test::TempDir dir;
  const unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    std::string path;
    int x_size, y_size;
    std::string err;
  };
  const Case cases[] = {
      {"directory that does not exist", dir.file("no/such/dir.pgm"), 3, 2,
       "Can't output image%s.\n"},
      // The stream buffers the block; the full disk shows when it is closed.
      {"full disk", "/dev/full", 3, 2, "Can't write image %s.\n"},
      {"zero width", dir.file("zero.pgm"), 0, 2, "Can't write image %s of unusable size 0x2.\n"},
      {"negative height", dir.file("neg.pgm"), 3, -2,
       "Can't write image %s of unusable size 3x-2.\n"},
      {"size overflows an int", dir.file("big.pgm"), 65536, 65536,
       "Can't write image %s of unusable size 65536x65536.\n"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r =
        test::run_in_child([&] { put_image(c.path.c_str(), pixels, c.x_size, c.y_size); });
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.what << ": " << r;
    EXPECT_EQ(r.err, with_name(c.err, c.path)) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

TEST(Usage, PrintsTheHelpAndEndsWithStatusZero) {
  const test::ChildResult r = test::run_in_child([] { usage(); });
  EXPECT_TRUE(r.exited && r.status == 0) << r;
  EXPECT_EQ(r.out,
            "Usage: drovel <in.pgm> <out.pgm> [options]\n"
            "\n"
            "-s : Smoothing mode (default)\n"
            "-e : Edges mode\n"
            "-c : Corners mode\n"
            "\n"
            "See source code for more information about setting the thresholds\n"
            "-t <thresh> : Brightness threshold, all modes (default=20)\n"
            "-d <thresh> : Distance threshold, smoothing mode, (default=4) (use next option "
            "instead for flat 3x3 mask)\n"
            "-3 : Use flat 3x3 mask, edges or smoothing mode\n"
            "-n : No post-processing on the binary edge map (runs much faster); edges mode\n"
            "-q : Use faster (and usually stabler) corner mode; edge-like corner suppression not "
            "carried out; corners mode\n"
            "-b : Mark corners/edges with single black points instead of black with white "
            "border; corners or edges mode\n"
            "-p : Output initial enhancement image only; corners or edges mode (default is edges "
            "mode)\n"
            "\n"
            "drovel " DROVEL_VERSION_STRING "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
