// Reading and writing binary PGM files, 8-bit and 16-bit: tables of headers
// the format allows and of the ones it does not, with their messages and
// statuses; the bytes written, and writes that fail without costing the
// file that was there.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "pgm/pgm_reader.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tests/pgm/pgm16_file.h"

namespace {

using test::Bytes;

// Six pixels for a 3 x 2 image. None is whitespace, a digit or '#', so a reader that ends the
// header one byte early or late shows up as shifted pixels; three are above 127, where a signed
// char would turn negative.
const std::string kSix = "\x01\x02\x03\xfd\xfe\xff";
const std::string kRaiseIt = " pixels (drovel -l <pixels> or get_image_limited raises it)";

struct Accepted {
  const char* what;
  std::string file;
  int x_size, y_size;
  std::string pixels;
};

// Each row varies something the header leaves open, mostly whitespace and comments. One whitespace
// byte, or a comment's line end, closes the maximum and the raster starts right after it, so rows
// whose pixels begin with a blank, a line feed or a '#' catch a reader that skips more.
std::vector<Accepted> accepted_cases() {
  return {
      {"plain header", "P5\n3 2\n255\n" + kSix, 3, 2, kSix},
      {"comments between the fields", "P5\n# made by hand\n3 2\n# grey\n255\n" + kSix, 3, 2, kSix},
      {"several blanks and line feeds", "P5  \n\n 3 \t 2\n\n\n  255\n" + kSix, 3, 2, kSix},
      {"vertical tab and form feed", "P5\v3\f2\v255\f" + kSix, 3, 2, kSix},
      // The CR is the one whitespace byte after the maximum; the LF is a pixel.
      {"CRLF line ends", "P5\r\n3 2\r\n255\r\nabcde", 3, 2, "\nabcde"},
      {"comment straight after the magic", "P5#x\n3 2 255\n" + kSix, 3, 2, kSix},
      // Each '#' ends a number; the comment's line end stands for the
      // whitespace after it, after the maximum too.
      {"'#' straight after every number", "P5\n3#w 9\n2#h 9\n255#m 9\n" + kSix, 3, 2, kSix},
      {"comment after the maximum ended by a CR", "P5 3 2 255#m\r\nabcde", 3, 2, "\nabcde"},
      {"comment of 9000 digits", "P5\n#" + std::string(9000, '7') + "\n3 2 255\n" + kSix, 3, 2,
       kSix},
      {"blank after the maximum, pixels start with a blank", "P5\n3 2\n255  7 8\n9", 3, 2,
       " 7 8\n9"},
      {"line feed after the maximum, pixel is a line feed", "P5\n3 2\n255\n\n12345", 3, 2,
       "\n12345"},
      {"first pixel is a '#'", "P5 3 2 255 #abcde", 3, 2, "#abcde"},
      {"leading zeros", "P5 0003 002 000255\n" + kSix, 3, 2, kSix},
      {"maximum grey value 1", "P5 3 2 1\n" + std::string("\0\1\1\0\0\1", 6), 3, 2,
       std::string("\0\1\1\0\0\1", 6)},
      {"bytes after the raster are ignored", "P5 3 2 255\n" + kSix + "P5 1 1 255\nz", 3, 2, kSix},
  };
}

// get_image in a child, which reports the sizes and pixels after the
// routine's own output; a file wrongly refused fails one case, not the
// whole binary.
test::ChildResult load(const std::string& path) {
  // The lambda runs in the child, so the image is both written out and freed there; only the
  // captured streams and the status come back.
  return test::run_in_child([&] {
    unsigned char* image = nullptr;
    int x = 0, y = 0;
    get_image(path.c_str(), &image, &x, &y);
    std::printf("%d %d\n", x, y);
    std::fwrite(image, 1, static_cast<std::size_t>(x) * y, stdout);
    std::free(image);
  });
}

TEST(GetImage, AcceptedHeaders) {
  test::TempDir dir;
  for (const Accepted& c : accepted_cases()) {
    const std::string path = dir.write("in.pgm", c.file);
    const test::ChildResult r = load(path);
    // kReturnedNormally tells a child whose lambda came to its end from one that ended inside the
    // routine, so the status alone shows that get_image returned.
    EXPECT_TRUE(r.exited && r.status == test::kReturnedNormally) << c.what << ": " << r;
    // The routine's own line comes first and counts raster bytes, here 6; the lambda's sizes and
    // pixels follow.
    EXPECT_EQ(r.out, "READ VALUE " + std::to_string(c.pixels.size()) + " \n" +
                         std::to_string(c.x_size) + " " + std::to_string(c.y_size) + "\n" +
                         c.pixels)
        << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

struct Refused {
  const char* what;
  std::string file;
  // Empty when the file is refused before its raster is read; holds the READ VALUE line when the
  // raster was read and found short.
  std::string out;
  std::string err;  // "%s" stands for the file name
};

// Puts the name in place of the first %s only and returns a message without one unchanged. It
// takes the text by value so that the table's copy stays as it is.
std::string with_name(std::string message, const std::string& name) {
  const auto at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, name);
  return message;
}

// A fuzzer's 33-byte file and a 1,043-byte one, whose headers declare
// 1.6 and 2.1 gigapixels.
const std::string kFuzzed33 =
    "P5\n62 26553555\n255\n" + std::string("\xff\0\x7f#P5 9\n\r\t\x80\x01!", 14);
// 19 header bytes and 1024 more make 1043. 46340 is the largest side whose square, 2147395600,
// still fits an int, so this file has to be caught by the pixel limit and not by an overflow
// check.
const std::string kSquare1043 = "P5\n46340 46340\n255\n" + std::string(1024, '\x80');

std::vector<Refused> refused_cases() {
  // The four openings sort the faults: no magic number P5, bad header syntax, a size that is
  // wrong, and a depth that this routine does not return.
  const std::string header = "Image %s does not have binary PGM header: ";
  const std::string syntax = "Image %s not binary PGM: ";
  const std::string size = "Image %s is wrong size: ";
  const std::string depth = "Image %s is 16-bit PGM: its maximum grey value ";
  const std::string bytes_only =
      " is above 255, and get_image returns bytes (get_image_u16 reads it)\n";
  // Byte offsets count from 0 at the 'P'. In "P5\n2147483648 1" the width starts at offset 3 and
  // its tenth digit, at 12, takes it past 2147483647. In "P5\n3 2\n99999999999" the maximum starts
  // at 7; nine digits still fit and the tenth, at 16, does not, so the message names 9999999999
  // and not all eleven digits. Where the file ends early, the offset is its length.
  return {
      {"no such file", "-", "", "Can't input image %s: No such file or directory\n"},
      {"a folder", "/", "", "Can't input image %s: Is a directory\n"},
      {"empty file", "", "", header + "the file is empty, where the magic number \"P5\" belongs\n"},
      {"a lone P", "P", "",
       header +
           "the file ends after its first byte \"P\", where the magic number \"P5\" belongs\n"},
      {"plain PGM", "P2\n3 2\n255\n1 2 3 4 5 6\n", "",
       header + "its magic number is \"P2\" (plain PGM), not \"P5\"\n"},
      {"colour PPM", "P6\n1 1\n255\nabc", "",
       header + "its magic number is \"P6\" (binary PPM), not \"P5\"\n"},
      {"lower-case magic", "p5\n3 2\n255\n" + kSix, "",
       header + "its magic number is \"p5\", not \"P5\"\n"},
      {"PNG", "\x89PNG\r\n", "", header + "its magic number is \"\\x89P\", not \"P5\"\n"},
      {"ends after the magic", "P5", "",
       syntax + "the file ends at byte offset 2, before the width\n"},
      {"number straight after the magic", "P53 2 255\n" + kSix, "",
       syntax + "unexpected '3' (0x33) at byte offset 2, right after the magic number \"P5\": "
                "whitespace belongs there\n"},
      {"ends inside the width", "P5\n3", "",
       syntax + "the file ends at byte offset 4, before the height\n"},
      {"ends before the maximum", "P5\n3 2\n", "",
       syntax + "the file ends at byte offset 7, before the maximum grey value\n"},
      {"ends inside a comment", "P5\n3 2\n# and then nothing", "",
       syntax + "the file ends at byte offset 25, before the maximum grey value\n"},
      {"minus sign", "P5\n-3 2\n255\n" + kSix, "",
       syntax + "unexpected '-' (0x2d) at byte offset 3, where the width belongs\n"},
      {"plus sign", "P5\n3 +2\n255\n" + kSix, "",
       syntax + "unexpected '+' (0x2b) at byte offset 5, where the height belongs\n"},
      {"letters before a number", "P5\nabc32 2 255\n" + kSix, "",
       syntax + "unexpected 'a' (0x61) at byte offset 3, where the width belongs\n"},
      {"letter inside a number", "P5 3x2 32\n" + kSix, "",
       syntax + "unexpected 'x' (0x78) at byte offset 4, right after the width 3\n"},
      {"NUL before a number", std::string("P5\n\0003 2 255\n", 13) + kSix, "",
       syntax + "unexpected byte 0x00 at byte offset 3, where the width belongs\n"},
      {"NUL after a number", std::string("P5\n3 2\0 255\n", 12) + kSix, "",
       syntax + "unexpected byte 0x00 at byte offset 6, right after the height 2\n"},
      {"width overflows an int", "P5\n2147483648 1\n255\n" + kSix, "",
       syntax + "the width does not fit an int: digit '8' at byte offset 12 makes it 2147483648\n"},
      {"maximum overflows an int", "P5\n3 2\n99999999999\n" + kSix, "",
       syntax + "the maximum grey value does not fit an int: digit '9' at byte offset 16 makes it "
                "9999999999\n"},
      {"maximum 0", "P5 3 2 0\n" + kSix, "",
       syntax + "the maximum grey value is 0; it must be 1 to 255\n"},
      {"maximum -1", "P5 3 2 -1\n" + kSix, "",
       syntax + "unexpected '-' (0x2d) at byte offset 7, where the maximum grey value belongs\n"},
      // 16-bit files, refused before their raster is read.
      {"maximum 256", "P5 3 2 256\n" + kSix, "", depth + "256" + bytes_only},
      {"maximum 1000", "P5 3 2 1000\n" + kSix, "", depth + "1000" + bytes_only},
      {"maximum 65535", "P5\n2 2\n65535\n\x12\x34\x56\x78\x9a\xbc\xde\xf0", "",
       depth + "65535" + bytes_only},
      {"maximum 65536", "P5 3 2 65536\n" + kSix, "",
       syntax + "the maximum grey value 65536 is above 65535, the largest the format allows\n"},
      {"zero width", "P5\n0 2\n255\n" + kSix, "",
       size + "the width is 0; width and height must be at least 1\n"},
      {"zero height", "P5\n3 0\n255\n" + kSix, "",
       size + "the height is 0; width and height must be at least 1\n"},
      {"fuzzed 33 bytes", kFuzzed33, "",
       size + "62x26553555 is 1646320410 pixels, above the limit of 268435456" + kRaiseIt + "\n"},
      {"1043 bytes", kSquare1043, "",
       size + "46340x46340 is 2147395600 pixels, above the limit of 268435456" + kRaiseIt + "\n"},
      {"size overflows an int", "P5\n65536 32768\n255\n" + kSix, "",
       size + "65536x32768 is 2147483648 pixels, above the limit of 268435456" + kRaiseIt + "\n"},
      {"1 of 1024 pixel bytes", "P5\n32 32\n255\nx", "READ VALUE 1 \n",
       size + "the file holds 1 of the 1024 pixel bytes that 32x32 needs\n"},
      {"no pixel data", "P5\n3 2\n255\n", "READ VALUE 0 \n",
       size + "the file holds 0 of the 6 pixel bytes that 3x2 needs\n"},
      {"file ends after the maximum", "P5 1 1 255", "READ VALUE 0 \n",
       size + "the file holds 0 of the 1 pixel bytes that 1x1 needs\n"},
      // The comment takes the maximum's place up to its line end.
      {"'#' comments out the maximum", "P5\n3 2#x 7\n255\nab", "READ VALUE 2 \n",
       size + "the file holds 2 of the 6 pixel bytes that 3x2 needs\n"},
  };
}

TEST(GetImage, RefusedFilesEndTheProcessWithAFailureStatus) {
  ASSERT_EQ(kFuzzed33.size(), 33u);
  ASSERT_EQ(kSquare1043.size(), 1043u);
  test::TempDir dir;
  for (const Refused& c : refused_cases()) {
    // "-" stands for a file that does not exist, "/" for a folder.
    const std::string path = c.file == "-"   ? dir.file("missing.pgm")
                             : c.file == "/" ? dir.file("")
                                             : dir.write("in.pgm", c.file);
    // get_image ends the process on a file it refuses, so each case needs a child of its own; if
    // it did return, the status checked below would be kReturnedNormally.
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
  const std::string path = dir.write("in.pgm", "P5\n3 2\n255\nabcd");
  const test::ChildResult r = test::run_in_child([&] {
    // The child's standard error now goes where its output goes, so both arrive in r.out. Output
    // that is not to a terminal is normally held back in a buffer, so this order comes out only if
    // the count is flushed before the message is written.
    dup2(STDOUT_FILENO, STDERR_FILENO);
    unsigned char* image = nullptr;
    int x = 0, y = 0;
    get_image(path.c_str(), &image, &x, &y);
  });
  EXPECT_EQ(r.out, "READ VALUE 4 \nImage " + path +
                       " is wrong size: the file holds 4 of the 6 pixel bytes that 3x2 needs\n");
}

TEST(GetImageLimited, TheLimitCountsPixels) {
  struct Case {
    int x_size, y_size, limit;
    bool accepted;
  };
  // 16 x 16 is 256 pixels: a limit of 256 takes it and 255 does not, so the limit is inclusive.
  // With a limit of 0 or below not even one pixel gets through, and INT_MAX is a limit like any
  // other.
  const Case cases[] = {
      {16, 16, 256, true}, {16, 16, 255, false}, {1, 1, 1, true},
      {1, 1, 0, false},    {1, 1, -5, false},    {512, 4, INT_MAX, true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const std::size_t pixels = static_cast<std::size_t>(c.x_size) * c.y_size;
    const std::string data(pixels, 'q');
    const std::string path = dir.write("in.pgm", "P5 " + std::to_string(c.x_size) + " " +
                                                     std::to_string(c.y_size) + " 255\n" + data);
    const test::ChildResult r = test::run_in_child([&] {
      unsigned char* image = nullptr;
      int x = 0, y = 0;
      get_image_limited(path.c_str(), &image, &x, &y, c.limit);
      std::fwrite(image, 1, static_cast<std::size_t>(x) * y, stdout);
      std::free(image);
    });
    const std::string label = std::to_string(c.x_size) + "x" + std::to_string(c.y_size) +
                              " under " + std::to_string(c.limit);
    if (c.accepted) {
      EXPECT_TRUE(r.exited && r.status == test::kReturnedNormally) << label << ": " << r;
      EXPECT_EQ(r.out, "READ VALUE " + std::to_string(pixels) + " \n" + data) << label;
    } else {
      EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << label << ": " << r;
      // The label starts with the sizes, as in "16x16 under 255", so the text up to its first
      // blank is the size as the message writes it.
      EXPECT_EQ(r.err, "Image " + path + " is wrong size: " + label.substr(0, label.find(' ')) +
                           " is " + std::to_string(pixels) + " pixels, above the limit of " +
                           std::to_string(c.limit) + kRaiseIt + "\n")
          << label;
    }
  }
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Images beyond the reader's first 1 MiB, from a file and from a pipe
// (which cannot say how much it holds), whole and cut short.
TEST(ReadPgm, BufferGrowsWithTheBytesRead) {
  const int x = 1500, y = 1001;  // 1.43 MiB: the buffer doubles once
  const Bytes pixels = test::random_image(static_cast<std::size_t>(x) * y, 5);
  const std::string header = "P5\n1500 1001\n255\n";
  // The whole raster, one byte less, and exactly 1048576 bytes, which fill the first buffer to the
  // brim just before the stream ends.
  for (const std::size_t given : {pixels.size(), pixels.size() - 1, std::size_t{1} << 20}) {
    const std::string file = header + as_string(pixels).substr(0, given);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A thread has to do the writing: a pipe holds far less than this file by default, so a write
    // from this thread would block for good with nobody reading.
    std::thread writer([&] {
      std::size_t done = 0;
      // write may take only part of what it is offered, so done moves on by the count returned.
      while (done < file.size()) {
        const ssize_t n = write(ends[1], file.data() + done, file.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // Closing the write end is what gives the reader its end of file; without it a short raster
      // would leave read_pgm waiting.
      close(ends[1]);
    });
    // The stream takes over ends[0], so the fclose further down closes it and there is no separate
    // close.
    std::FILE* in = fdopen(ends[0], "rb");
    ASSERT_NE(in, nullptr);
    const drovel::PgmImage image = drovel::read_pgm(in, DROVEL_DEFAULT_MAX_PIXELS);
    // Joined before the read end is closed, since a write to a pipe with no reader raises SIGPIPE,
    // which by default ends the process.
    writer.join();
    std::fclose(in);
    EXPECT_TRUE(image.raster_read) << given;
    EXPECT_EQ(image.bytes_read, static_cast<int>(given));
    if (given == pixels.size()) {
      EXPECT_EQ(image.fault, drovel::PgmFault::kNone) << image.detail;
      ASSERT_NE(image.pixels, nullptr);
      EXPECT_EQ(Bytes(image.pixels, image.pixels + pixels.size()), pixels);
      // On success the pixels belong to the caller, who releases them with std::free.
      std::free(image.pixels);
    } else {
      EXPECT_EQ(image.fault, drovel::PgmFault::kSize);
      EXPECT_EQ(image.detail, "the file holds " + std::to_string(given) +
                                  " of the 1501500 pixel bytes that 1500x1001 needs");
      // After a fault there is nothing for the caller to free.
      EXPECT_EQ(image.pixels, nullptr);
    }
  }
  // The same image from a file, through get_image.
  test::TempDir dir;
  const std::string path = dir.write("big.pgm", header + as_string(pixels));
  const test::ChildResult r = load(path);
  EXPECT_TRUE(r.exited && r.status == test::kReturnedNormally) << r.err;
  EXPECT_EQ(r.out, "READ VALUE 1501500 \n1500 1001\n" + as_string(pixels));
}

// The 16-bit counterpart of Accepted. samples holds values and not file bytes, so the expected
// numbers do not depend on the byte order of the machine.
struct Accepted16 {
  const char* what;
  std::string file;
  int x_size, y_size, maxval;
  test::Samples samples;
};

// get_image_u16 in a child, which reports sizes, maximum and samples after
// the routine's own output.
test::ChildResult load_u16(const std::string& path, int limit = DROVEL_DEFAULT_MAX_PIXELS) {
  return test::run_in_child([&] {
    unsigned short* image = nullptr;
    int x = 0, y = 0, maxval = 0;
    // The default limit goes through the routine without a limit argument, so this one helper
    // serves the tests of both entry points.
    if (limit == DROVEL_DEFAULT_MAX_PIXELS) {
      get_image_u16(path.c_str(), &image, &x, &y, &maxval);
    } else {
      get_image_u16_limited(path.c_str(), &image, &x, &y, &maxval, limit);
    }
    std::printf("%d %d %d\n", x, y, maxval);
    for (int i = 0; i < x * y; ++i) std::printf("%d ", image[i]);
    std::free(image);
  });
}

std::string listed(const test::Samples& samples) {
  std::string text;
  for (const auto v : samples) text += std::to_string(v) + " ";
  return text;
}

TEST(GetImageU16, ReadsBothDepthsMostSignificantByteFirst) {
  // One row has maximum 255 and another 256, the two sides of the step from one byte to two. Bytes
  // 00 ff and 01 00 must read as 255 and 256; taken low byte first they would be 65280 and 1.
  const Accepted16 cases[] = {
      {"8-bit, widened", "P5\n3 2\n255\n" + kSix, 3, 2, 255, {1, 2, 3, 253, 254, 255}},
      {"maximum 1, one byte per sample",
       "P5 3 1 1\n" + std::string("\1\0\1", 3),
       3,
       1,
       1,
       {1, 0, 1}},
      {"maximum 256 is the first with two bytes",
       "P5 3 1 256\n" + std::string("\0\xff\1\0\1\0", 6),
       3,
       1,
       256,
       {255, 256, 256}},
      {"maximum 65535",
       "P5\n2 2\n65535\n\x12\x34\x56\x78\x9a\xbc\xde\xf0",
       2,
       2,
       65535,
       {0x1234, 0x5678, 0x9abc, 0xdef0}},
      {"comments, and a '#' ending the maximum",
       "P5\n# c\n2 1\n1000#m 7\n" + std::string("\x03\xe8\0\1", 4),
       2,
       1,
       1000,
       {1000, 1}},
      // The CR is the one whitespace byte after the maximum: the LF is the
      // first sample's high byte.
      {"CRLF line ends", "P5\r\n1 1\r\n65535\r\n\x01", 1, 1, 65535, {0x0a01}},
      {"a sample above the maximum is given as it is", "P5 1 1 300\n\xff\xff", 1, 1, 300, {65535}},
      {"bytes after the raster are ignored", "P5 1 1 65535\n\x01\x02\x03", 1, 1, 65535, {0x0102}},
  };
  test::TempDir dir;
  for (const Accepted16& c : cases) {
    const std::string path = dir.write("in.pgm", c.file);
    const test::ChildResult r = load_u16(path);
    const std::size_t bytes = c.samples.size() * (c.maxval > 255 ? 2 : 1);
    EXPECT_TRUE(r.exited && r.status == test::kReturnedNormally) << c.what << ": " << r;
    EXPECT_EQ(r.out, "READ VALUE " + std::to_string(bytes) + " \n" + std::to_string(c.x_size) +
                         " " + std::to_string(c.y_size) + " " + std::to_string(c.maxval) + "\n" +
                         listed(c.samples))
        << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST(GetImageU16, AnEightBitFileGivesWhatGetImageGives) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  const test::ChildResult r = load_u16(test::sample_path("camera_512x512.pgm"));
  EXPECT_EQ(r.out, "READ VALUE 262144 \n512 512 255\n" + listed(test::widened(camera)));
}

TEST(GetImageU16, RefusesWhatGetImageRefusesAndShortRasters) {
  struct Case {
    const char* what;
    std::string file;
    int limit;
    std::string out, err;  // "%s" stands for the file name
  };
  const int all = DROVEL_DEFAULT_MAX_PIXELS;
  const std::string syntax = "Image %s not binary PGM: ";
  const std::string size = "Image %s is wrong size: ";
  // The messages differ from get_image's in two places: the maximum may go up to 65535, and a
  // short two-byte raster is said to need two bytes per sample. Five bytes for three samples leave
  // half a sample, which is refused and not rounded down.
  const Case cases[] = {
      {"plain PGM", "P2 1 1 65535\n7\n", all, "",
       "Image %s does not have binary PGM header: its magic number is \"P2\" (plain PGM), not "
       "\"P5\"\n"},
      {"maximum 0", "P5 1 1 0\n\1\1", all, "",
       syntax + "the maximum grey value is 0; it must be 1 to 65535\n"},
      {"maximum 65536", "P5 1 1 65536\n\1\1", all, "",
       syntax + "the maximum grey value 65536 is above 65535, the largest the format allows\n"},
      {"odd byte count", "P5 3 1 65535\n\1\2\3\4\5", all, "READ VALUE 5 \n",
       size + "the file holds 5 of the 6 pixel bytes that 3x1 needs at two bytes per sample\n"},
      {"one sample's worth in an 8-bit count", "P5 2 1 1000\n\1\2", all, "READ VALUE 2 \n",
       size + "the file holds 2 of the 4 pixel bytes that 2x1 needs at two bytes per sample\n"},
      {"no raster", "P5 1 1 255\n", all, "READ VALUE 0 \n",
       size + "the file holds 0 of the 1 pixel bytes that 1x1 needs\n"},
      // The limit counts pixels, not bytes.
      {"above the limit", "P5 16 16 65535\n" + std::string(512, 'q'), 255, "",
       size + "16x16 is 256 pixels, above the limit of 255" + kRaiseIt + "\n"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("in.pgm", c.file);
    const test::ChildResult r = load_u16(path, c.limit);
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.what << ": " << r;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, with_name(c.err, path)) << c.what;
  }
  // At the limit, 256 pixels of two bytes read.
  const std::string path = dir.write("in.pgm", "P5 16 16 65535\n" + std::string(512, 'q'));
  const test::ChildResult r = load_u16(path, 256);
  EXPECT_EQ(r.status, test::kReturnedNormally) << r;
  // rfind with position 0 can match only at the start, so this checks the opening of the output.
  // 'q' is 0x71, and two of them make 0x7171 = 29041. 512 bytes for 256 pixels pass a limit of
  // 256.
  EXPECT_EQ(r.out.rfind("READ VALUE 512 \n16 16 65535\n29041 29041 ", 0), 0u) << r.out;
}

struct Number {
  std::string text;
  int value;
  std::string rest;  // what the stream holds after it
};

TEST(Getint, ReadsTheNextNumberAndConsumesTheByteEndingIt) {
  // In "  42 7" the blanks before 42 are skipped and the one after it is consumed, which leaves
  // "7". In "12#34\n5" the '#' takes its whole comment and line end along, so only "5" is left.
  // 2147483647 is the largest int and must still be read.
  const Number cases[] = {
      {"42", 42, ""},           {"  42 7", 42, "7"},           {"#1 2 3\n5\n", 5, ""},
      {"12#34\n5", 12, "5"},  // the '#' ends the number and starts a comment
      {"\r\n\t\v\f9\f", 9, ""}, {"#a\n#b\r\n 0009 1", 9, "1"}, {"2147483647", 2147483647, ""},
  };
  for (const Number& c : cases) {
    // Mode "r" never writes to the buffer, which is why the const can be cast away. The length is
    // passed, so no terminating zero is part of the stream.
    std::FILE* f = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(getint(f), c.value) << c.text;
    std::string rest;
    // Reads to the end to see what getint left behind; ch is an int so that EOF stays apart from
    // byte 0xff.
    for (int ch; (ch = std::getc(f)) != EOF;) rest.push_back(static_cast<char>(ch));
    std::fclose(f);
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(Getint, RefusesWhatIsNoHeaderNumber) {
  // getint is given a stream and no path, so its messages have no file name in them.
  const std::string start = "Image is not binary PGM: ";
  // The length given for "4\0" keeps the zero byte in the string. 2147483648 is one above the
  // largest int, and its last digit, at offset 9, is the one that no longer fits.
  const std::pair<std::string, std::string> cases[] = {
      {"-7", "unexpected '-' (0x2d) at byte offset 0, where the number belongs"},
      {" +7", "unexpected '+' (0x2b) at byte offset 1, where the number belongs"},
      {"42x7", "unexpected 'x' (0x78) at byte offset 2, right after the number 42"},
      {std::string("4\0", 2), "unexpected byte 0x00 at byte offset 1, right after the number 4"},
      {"", "the file ends at byte offset 0, before the number"},
      {"# only a comment", "the file ends at byte offset 16, before the number"},
      {"2147483648",
       "the number does not fit an int: digit '8' at byte offset 9 makes it 2147483648"},
  };
  for (const auto& c : cases) {
    // Named apart: a lambda cannot capture a structured binding before C++20.
    const std::string& text = c.first;
    const std::string& detail = c.second;
    const test::ChildResult r = test::run_in_child([&] {
      // A byte past the end keeps fmemopen from refusing an empty text.
      std::string buffer = text + '?';
      // The size leaves out the added '?', so the stream ends where text does.
      std::FILE* f = fmemopen(buffer.data(), text.size(), "r");
      if (f != nullptr) getint(f);
    });
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << text << ": " << r;
    EXPECT_EQ(r.err, start + detail + "\n") << text;
  }
}

TEST(Getint, OffsetsCountFromTheStartOfTheFile) {
  test::TempDir dir;
  const std::string path = dir.write("in.pgm", "P5 3 -2");
  const test::ChildResult r = test::run_in_child([&] {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Skips "P5", so the first getint takes the 3 and the blank after it, at offset 4, and the
    // second meets '-' at offset 5. Counted from where reading began it would have been 3.
    std::fseek(f, 2, SEEK_SET);
    std::printf("%d\n", getint(f));
    getint(f);
  });
  EXPECT_EQ(r.out, "3\n");
  EXPECT_EQ(r.err,
            "Image is not binary PGM: unexpected '-' (0x2d) at byte offset 5, where the "
            "number belongs\n");
}

std::string file_of(const std::string& path) { return as_string(test::read_file(path)); }

// Lists every entry in the folder, hidden ones too, so a temporary file left by put_image shows
// under whatever name it was given. Sorted because directory_iterator promises no order.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PutImage, ThreeByTwoIsElevenHeaderBytesAndSixPixels) {
  test::TempDir dir;
  const std::string path = dir.file("out.pgm");
  put_image(path.c_str(), reinterpret_cast<const unsigned char*>(kSix.data()), 3, 2);
  const std::string written = file_of(path);
  EXPECT_EQ(written, "P5\n3 2\n255\n" + kSix);
  // Three bytes for "P5\n" and four each for "3 2\n" and "255\n" make the 11.
  EXPECT_EQ(written.size(), 11u + 6u);
  EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"out.pgm"}) << "a file left behind";
}

TEST(PutImage, WhatItWritesReadsBack) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::TempDir dir;
  const std::string path = dir.file("camera.pgm");
  put_image(path.c_str(), camera.data(), x, y);
  // Compares whole files, header included, so put_image has to lay its header out just as the
  // sample does.
  EXPECT_EQ(test::read_file(path), test::read_file(test::sample_path("camera_512x512.pgm")));
  unsigned char* image = nullptr;
  int rx = 0, ry = 0;
  testing::internal::CaptureStdout();
  get_image(path.c_str(), &image, &rx, &ry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "READ VALUE 262144 \n");
  ASSERT_EQ(rx * ry, x * y);
  EXPECT_EQ(Bytes(image, image + rx * ry), camera);
  // Written back over the file it was read from.
  for (int i = 0; i < rx * ry; ++i) image[i] = static_cast<unsigned char>(255 - image[i]);
  put_image(path.c_str(), image, rx, ry);
  const std::string back = file_of(path);
  // The header is 3 + 8 + 4 = 15 bytes, from "P5\n", "512 512\n" and "255\n".
  ASSERT_EQ(back.size(), 15u + camera.size());
  // The cast is needed where char is signed: a byte of 200 would otherwise compare as -56.
  for (std::size_t i = 0; i < camera.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(back[15 + i]), 255 - camera[i]) << i;
  EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"camera.pgm"});
  std::free(image);
}

// New files take the umask; a replaced file keeps its mode (a private file
// stays private), and its owner and group where the process may set them.
TEST(PutImage, NewFilesTakeTheUmaskAndReplacedOnesTheirMode) {
  test::TempDir dir;
  const unsigned char pixel = 7;
  struct Case {
    mode_t umask, mode;
    mode_t earlier;  // the mode of a file there first, or 0 for none
  };
  // New files are 0666 less the umask: 022 leaves 0644 and 027 leaves 0640. The replaced files are
  // given modes that their umask would not produce, so 0664 under umask 077 can only come from the
  // file that was there.
  const Case cases[] = {{022, 0644, 0},     {027, 0640, 0},     {0, 0666, 0},
                        {022, 0600, 0600}, {0, 0640, 0640}, {077, 0664, 0664}};
  for (const Case& c : cases) {
    const std::string path = dir.file("mode.pgm");
    // Each case starts with no file, or the mode from the case before would be kept.
    std::filesystem::remove(path);
    if (c.earlier != 0) {
      dir.write("mode.pgm", "old");
      // chmod is not subject to the umask, so the earlier file has exactly the mode in the table.
      chmod(path.c_str(), c.earlier);
    }
    const test::ChildResult r = test::run_in_child([&] {
      // The umask belongs to the whole process; set in the child, it leaves the test's own alone.
      umask(c.umask);
      put_image(path.c_str(), &pixel, 1, 1);
    });
    EXPECT_EQ(r.status, test::kReturnedNormally) << r;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << c.umask << ", earlier " << c.earlier;
  }
  // Another user's file, where this process may give files away (root).
  const std::string theirs = dir.file("theirs.pgm");
  dir.write("theirs.pgm", "old");
  chmod(theirs.c_str(), 0600);
  // Giving a file away takes privileges, so an ordinary user skips only the part from here on; the
  // table above has been checked by then.
  if (chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "may not give files away";
  put_image(theirs.c_str(), &pixel, 1, 1);
  struct stat st;
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::read_file(theirs).size(), 12u);  // the 11 header bytes and the pixel
}

TEST(PutImage, LinksAreFollowedAndPipesWrittenInPlace) {
  test::TempDir dir;
  const unsigned char pixels[2] = {'a', 'b'};
  const std::string target = dir.write("target.pgm", "earlier");
  const std::string link = dir.file("link.pgm");
  // The link's target is relative and resolves from the link's own folder, not from the working
  // directory, so put_image must not look for it there.
  ASSERT_EQ(symlink("target.pgm", link.c_str()), 0);
  put_image(link.c_str(), pixels, 2, 1);
  // Renaming a new file onto the link's path would have left an ordinary file here and target.pgm
  // unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(file_of(target), "P5\n2 1\n255\nab");

  const std::string fifo = dir.file("fifo.pgm");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string heard;
  // Opening a fifo waits for the other end, so reader and writer need a thread each; one thread
  // doing both would never get past the first open.
  std::thread reader([&] { heard = file_of(fifo); });
  put_image(fifo.c_str(), pixels, 2, 1);
  reader.join();
  EXPECT_EQ(heard, "P5\n2 1\n255\nab");
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced by a file";
  EXPECT_EQ(names_in(dir.file("")),
            (std::vector<std::string>{"fifo.pgm", "link.pgm", "target.pgm"}));
}

TEST(PutImage, FailuresEndTheProcessWithAFailureStatus) {
  test::TempDir dir;
  // Enough for 3 x 2 and no more: the 65536 x 65536 row has to be refused before its pixels are
  // read.
  const unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    std::string path;
    int x_size, y_size;
    std::string err;
  };
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; the expected message needs the product
  // worked out in a wider type. dir.file("") is the folder itself, and every path but /dev/full
  // lies under it.
  const Case cases[] = {
      {"folder that does not exist", dir.file("no/such/dir.pgm"), 3, 2,
       "Can't output image %s: cannot create a new file in its folder " + dir.file("no/such") +
           ": No such file or directory\n"},
      {"a folder", dir.file(""), 3, 2, "Can't output image %s: Is a directory\n"},
      {"a folder's name with a slash", dir.file("sub/"), 3, 2,
       "Can't output image %s: Is a directory\n"},
      // A device is written in place; the full disk shows when it is closed.
      {"full disk", "/dev/full", 3, 2, "Can't write image %s: No space left on device\n"},
      {"zero width", dir.file("zero.pgm"), 0, 2,
       "Can't write image %s: the width is 0; it must be at least 1\n"},
      {"negative height", dir.file("neg.pgm"), 3, -2,
       "Can't write image %s: the height is -2; it must be at least 1\n"},
      {"size overflows an int", dir.file("big.pgm"), 65536, 65536,
       "Can't write image %s: 65536x65536 is 4294967296 pixels, more than an int holds\n"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r =
        test::run_in_child([&] { put_image(c.path.c_str(), pixels, c.x_size, c.y_size); });
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.what << ": " << r;
    EXPECT_EQ(r.err, with_name(c.err, c.path)) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
  EXPECT_TRUE(names_in(dir.file("")).empty()) << "a file left behind";
}

TEST(PutImageU16, WritesOneOrTwoBytesPerSampleByTheMaximum) {
  // 0x1234 has two different bytes and shows their order; 255 and 65535 are the largest values of
  // one and of two bytes.
  const test::Samples samples = {0, 1, 0x1234, 255, 1000, 65535};
  const test::Samples small = {0, 1, 2, 253, 254, 255};
  struct Case {
    const test::Samples* data;
    int maxval;
    std::string raster;  // after the header "P5\n3 2\n<maxval>\n"
  };
  // The explicit lengths keep the zero bytes, which would otherwise end each string at once. small
  // is written twice, as 6 bytes with maximum 255 and 12 with 256, so the maximum and not the
  // values decides the width.
  const Case cases[] = {
      {&samples, 65535, std::string("\0\0\0\1\x12\x34\0\xff\x03\xe8\xff\xff", 12)},
      {&small, 255, std::string("\0\1\2\xfd\xfe\xff", 6)},
      {&small, 256, std::string("\0\0\0\1\0\2\0\xfd\0\xfe\0\xff", 12)},
  };
  test::TempDir dir;
  const std::string path = dir.file("out.pgm");
  for (const Case& c : cases) {
    put_image_u16(path.c_str(), c.data->data(), 3, 2, c.maxval);
    EXPECT_EQ(file_of(path), "P5\n3 2\n" + std::to_string(c.maxval) + "\n" + c.raster) << c.maxval;
    // What it writes, get_image_u16 reads back as it was.
    const test::ChildResult r = load_u16(path);
    EXPECT_EQ(r.out, "READ VALUE " + std::to_string(c.raster.size()) + " \n3 2 " +
                         std::to_string(c.maxval) + "\n" + listed(*c.data))
        << c.maxval;
  }
  // With maximum 255 the file is put_image's.
  put_image(path.c_str(), reinterpret_cast<const unsigned char*>(kSix.data()), 3, 2);
  const std::string eight = file_of(path);
  test::Samples wide;
  // Through unsigned char first: where char is signed, 0xfd would widen to 65533 in place of 253
  // and go above the maximum.
  for (const char b : kSix) wide.push_back(static_cast<unsigned char>(b));
  put_image_u16(path.c_str(), wide.data(), 3, 2, 255);
  EXPECT_EQ(file_of(path), eight);
  EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"out.pgm"}) << "a file left behind";
}

TEST(PutImageU16, RefusesBadMaximaAndSamplesAboveThem) {
  test::TempDir dir;
  // 300 is at index 3, which in rows of 3 is x 0, y 1.
  const test::Samples samples = {0, 1, 2, 300, 4, 5};
  struct Case {
    const char* what;
    int x_size, y_size, maxval;
    std::string err;
  };
  // 299 is one below the largest sample. 255 matters separately because samples go out as one byte
  // there, and 300 cut to its low byte would be 44.
  const Case cases[] = {
      {"maximum 0", 3, 2, 0, "the maximum grey value is 0; it must be 1 to 65535"},
      {"maximum 65536", 3, 2, 65536, "the maximum grey value is 65536; it must be 1 to 65535"},
      {"a sample above the maximum", 3, 2, 299,
       "the sample at x 0, y 1 is 300, above the maximum grey value 299"},
      {"a sample above 255", 3, 2, 255,
       "the sample at x 0, y 1 is 300, above the maximum grey value 255"},
      {"zero width", 0, 2, 65535, "the width is 0; it must be at least 1"},
  };
  const std::string path = dir.file("out.pgm");
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child(
        [&] { put_image_u16(path.c_str(), samples.data(), c.x_size, c.y_size, c.maxval); });
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.what << ": " << r;
    EXPECT_EQ(r.err, "Can't write image " + path + ": " + c.err + "\n") << c.what;
  }
  EXPECT_TRUE(names_in(dir.file("")).empty()) << "a file was written";
}

// A tmpfs of 64 KiB mounted for the length of a test, where that is allowed
// (root); unmounted lazily, so that a test that fails still lets go of it.
class SmallTmpfs {
 public:
  // Makes the folder and mounts on it. A failed mount is not an error here: mounted() tells the
  // test, which then skips.
  explicit SmallTmpfs(const std::string& at) : path_(at) {
    std::filesystem::create_directory(at);
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  // An object declared after the TempDir it sits in is destroyed before it, so the mount goes
  // before the folder around it.
  ~SmallTmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// put_image in a child; the earlier file at the path must stay as it was
// and nothing else be left in its folder.
void expect_failed_write_keeps(const std::string& folder, const std::string& path,
                               const std::function<void()>& limit, const std::string& reason,
                               bool sixteen_bit = false) {
  // Read before the attempt for the comparison at the end; the check that follows stops a missing
  // or empty earlier file from passing as unchanged.
  const std::string earlier = file_of(path);
  ASSERT_FALSE(earlier.empty());
  // 90,000 pixels, and 180,000 raster bytes in the 16-bit file. Both images are made before the
  // child starts, so limit affects only the writing.
  const Bytes image = test::random_image(300 * 300, 6);
  const test::Samples wide = test::random_samples(300 * 300, 6, 0, 65535);
  const test::ChildResult r = test::run_in_child([&] {
    // limit runs in the child, so whatever it does to the process ends with it.
    limit();
    if (sixteen_bit) {
      put_image_u16(path.c_str(), wide.data(), 300, 300, 65535);
    } else {
      put_image(path.c_str(), image.data(), 300, 300);
    }
  });
  EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << r;
  EXPECT_EQ(r.err, "Can't write image " + path + ": " + reason + "\n");
  EXPECT_EQ(file_of(path), earlier) << "the earlier file was changed";
  const std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{name}) << "a temporary file left behind";
}

TEST(PutImage, FullFilesystemKeepsTheEarlierFile) {
  test::TempDir dir;
  SmallTmpfs small(dir.file("small"));
  if (!small.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root); "
                    "FileSizeLimitKeepsTheEarlierFile fakes the failure";
  // Written here, not by put_image, which would end this process on a fault.
  const std::string path = dir.write(
      "small/out.pgm", "P5\n100 100\n255\n" + as_string(test::random_image(100 * 100, 7)));
  // 90,000 bytes cannot fit beside the 10,000 there.
  expect_failed_write_keeps(
      dir.file("small"), path, [] {}, "No space left on device");
  // The space the failed write took is given back: a smaller image fits.
  const Bytes next = test::random_image(150 * 150, 8);
  // 22,500 pixels fit in 64 KiB beside the 10,000 there, but not if remains of the failed write
  // still took up the space.
  const test::ChildResult r =
      test::run_in_child([&] { put_image(path.c_str(), next.data(), 150, 150); });
  EXPECT_EQ(r.status, test::kReturnedNormally) << r;
  EXPECT_EQ(file_of(path), "P5\n150 150\n255\n" + as_string(next));
}

TEST(PutImage, FileSizeLimitKeepsTheEarlierFile) {
  // A limit on the size of any file written fails the write as a full disk
  // would (EFBIG in place of ENOSPC), without privileges.
  test::TempDir dir;
  // A folder of its own, because names_in must find out.pgm and nothing else in it.
  std::filesystem::create_directory(dir.file("out"));
  const std::string path = dir.file("out/out.pgm");
  const Bytes earlier = test::random_image(100 * 100, 9);
  put_image(path.c_str(), earlier.data(), 100, 100);
  for (const bool sixteen_bit : {false, true}) {
    expect_failed_write_keeps(
        dir.file("out"), path,
        [] {
          // Going over the limit raises SIGXFSZ, whose default action ends the process; ignored,
          // it lets the write fail with EFBIG, so that put_image can report it.
          std::signal(SIGXFSZ, SIG_IGN);
          // The earlier file's 10,015 bytes are under this limit; the new one's 90,000 and more
          // are not.
          const rlimit limit = {20000, 20000};
          setrlimit(RLIMIT_FSIZE, &limit);
        },
        "File too large", sixteen_bit);
  }
}

TEST(Usage, PrintsTheHelpAndEndsWithStatusZero) {
  const test::ChildResult r = test::run_in_child([] { usage(); });
  EXPECT_TRUE(r.exited && r.status == 0) << r;
  // The version comes from the macro, so a new release does not change this text; everything else
  // must match to the byte.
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
