// Interoperability of the PGM routines with real peers: netpbm and
// ImageMagick read what put_image and put_image_u16 write, and get_image
// and get_image_u16 read what they write, comments, odd spacing, 16-bit
// byte order and maximum grey values included.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tests/pgm/pgm16_file.h"

namespace {

using test::Bytes;

// The result of one command line: its exit code and everything it wrote to standard output. The -1
// default stays when popen fails, and is also stored when the command was ended by a signal, so a
// comparison with 0 covers those cases too.
struct Shell {
  int status = -1;
  std::string out;
};

// Runs the command through popen, so pipes, redirections and && work in it. Standard error is not
// captured; a command that should be quiet redirects it itself.
Shell shell(const std::string& command) {
  Shell r;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  // Output is appended by length, not as a C string, because raw pixel data may contain zero
  // bytes.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command and returns a wait status, not an exit code. WEXITSTATUS has a
  // meaning only when WIFEXITED holds, hence the test before it.
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Single quotes stop the shell from splitting or expanding the path. The path must not contain a
// single quote itself.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

class PgmInterop : public testing::Test {
 protected:
  // A missing tool is a fatal failure here, and GoogleTest then skips the test body, so the report
  // names the tool instead of showing odd output mismatches later.
  void SetUp() override {
    for (const char* tool : {"pamfile", "pamtopnm", "pnmtoplainpnm", "rawtopgm", "pamdepth",
                             "pnmtopng", "pngtopnm", "identify", "convert"})
      ASSERT_EQ(shell(std::string("command -v ") + tool + " >/dev/null").status, 0)
          << tool << " is missing: install the Debian packages netpbm and imagemagick";
  }
  // GoogleTest builds a new fixture for each test, so each one gets its own directory object.
  // Within a test, loops reuse one file name and overwrite it on each pass.
  test::TempDir dir;
};

// Pixels as netpbm reads them, through its plain (ASCII) form.
Bytes netpbm_pixels(const std::string& path, int* x_size, int* y_size) {
  const Shell s = shell("pnmtoplainpnm " + quoted(path));
  std::istringstream in(s.out);
  std::string magic;
  int maxval = 0;
  in >> magic >> *x_size >> *y_size >> maxval;
  Bytes pixels;
  // Reads decimal values until the text ends. The cast keeps 8 bits, so this helper suits files
  // whose maximum is at most 255; netpbm_samples serves the larger ones.
  for (int v; in >> v;) pixels.push_back(static_cast<std::uint8_t>(v));
  // These are EXPECT and not ASSERT because an ASSERT needs a function returning void. After a
  // failure the caller still gets whatever was parsed.
  EXPECT_EQ(s.status, 0) << path;
  EXPECT_EQ(magic, "P2") << path;
  return pixels;
}

// What load recovers from the child's output. The flag ok is true only if the child returned
// normally, its first line had the expected form and the pixel count equals width times height.
struct Loaded {
  bool ok = false;
  int x_size = 0, y_size = 0;
  Bytes pixels;
};

// get_image in a child, which reports the sizes and pixels after the
// routine's own "READ VALUE" line.
Loaded load(const std::string& path) {
  // The child process keeps a get_image that exits from ending the test program, and lets its
  // standard output be captured. The image cannot be passed back through memory, so the lambda
  // prints it.
  const test::ChildResult r = test::run_in_child([&] {
    unsigned char* image = nullptr;
    int x = 0, y = 0;
    get_image(path.c_str(), &image, &x, &y);
    std::printf("%d %d\n", x, y);
    std::fwrite(image, 1, static_cast<std::size_t>(x) * y, stdout);
  });
  Loaded l;
  std::istringstream in(r.out);
  std::string read, value;
  long count = -1;
  in >> read >> value >> count >> l.x_size >> l.y_size;
  // Consumes the one newline after the sizes. The pixels start at the very next byte, so skipping
  // whitespace in general would lose pixels of value 10 or 32.
  in.get();
  // istreambuf_iterator takes every byte as it is, whereas the >> operator would drop those that
  // look like spaces.
  l.pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  l.ok = r.exited && r.status == test::kReturnedNormally && read == "READ" && count > 0 &&
         l.pixels.size() == static_cast<std::size_t>(l.x_size) * l.y_size;
  EXPECT_TRUE(l.ok) << path << ": " << r;
  return l;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(PgmInterop, PeersReadWhatPutImageWrites) {
  int cx = 0, cy = 0;
  struct Image {
    int x, y;
    Bytes pixels;
  };
  // The entries of a braced list are evaluated left to right, so the last row copies cx and cy
  // while they are still 0, and read_sample_pgm sets them afterwards.
  const Image images[] = {{37, 23, test::random_image(37 * 23, 1)},
                          {1, 1, {0}},
                          {cx, cy, test::read_sample_pgm("cell_550x660.pgm", &cx, &cy)}};
  for (const Image& im : images) {
    // A size of 0 marks the sample row, whose real size is in cx and cy by now.
    const int x = im.x ? im.x : cx, y = im.y ? im.y : cy;
    const std::string path = dir.file("put.pgm");
    put_image(path.c_str(), im.pixels.data(), x, y);
    const std::string size = std::to_string(x) + " by " + std::to_string(y);

    const Shell info = shell("pamfile " + quoted(path));
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("PGM raw, " + size + "  maxval 255"), std::string::npos) << info.out;
    EXPECT_EQ(shell("pamtopnm " + quoted(path) + " >/dev/null").status, 0);
    int nx = 0, ny = 0;
    EXPECT_EQ(netpbm_pixels(path, &nx, &ny), im.pixels) << size;
    EXPECT_EQ(nx, x);
    EXPECT_EQ(ny, y);

    // The format has no newline at its end, so the expected text ends right after the depth of 8.
    const Shell id = shell("identify -format '%m %w %h %z' " + quoted(path));
    EXPECT_EQ(id.status, 0);
    EXPECT_EQ(id.out, "PGM " + std::to_string(x) + " " + std::to_string(y) + " 8");
    // The gray: format has no header, so the output must equal the pixel bytes exactly.
    const Shell raw = shell("convert " + quoted(path) + " -depth 8 gray:-");
    EXPECT_EQ(raw.status, 0);
    EXPECT_EQ(raw.out, as_string(im.pixels)) << size;
  }
}

TEST_F(PgmInterop, GetImageReadsWhatPeersWrite) {
  const Bytes pixels = test::random_image(37 * 23, 2);
  const std::string raw = dir.write("pixels.raw", as_string(pixels));
  const std::string netpbm = dir.file("netpbm.pgm"), magick = dir.file("magick.pgm");
  ASSERT_EQ(shell("rawtopgm 37 23 " + quoted(raw) + " > " + quoted(netpbm)).status, 0);
  ASSERT_EQ(shell("convert -size 37x23 -depth 8 gray:" + quoted(raw) +
                  " -set comment 'written by convert, 12 34' " + quoted(magick))
                .status,
            0);
  // The comment, digits and all, lies between the magic and the width.
  ASSERT_EQ(as_string(test::read_file(magick)).rfind("P5\n#written by convert, 12 34\n", 0), 0u);
  // Both files were made from the same raw bytes, so one expected array serves for both.
  for (const std::string& path : {netpbm, magick}) {
    const Loaded l = load(path);
    EXPECT_EQ(l.x_size, 37) << path;
    EXPECT_EQ(l.y_size, 23) << path;
    EXPECT_EQ(l.pixels, pixels) << path;
  }
}

// Samples and maximum as netpbm reads them, through its plain form.
test::Samples netpbm_samples(const std::string& path, int* x_size, int* y_size, int* maxval) {
  const Shell s = shell("pnmtoplainpnm " + quoted(path));
  std::istringstream in(s.out);
  std::string magic;
  in >> magic >> *x_size >> *y_size >> *maxval;
  test::Samples samples;
  // A PGM maximum is at most 65535, so each valid sample fits in 16 bits.
  for (int v; in >> v;) samples.push_back(static_cast<std::uint16_t>(v));
  EXPECT_EQ(s.status, 0) << path;
  EXPECT_EQ(magic, "P2") << path;
  return samples;
}

// The samples as most-significant-first byte pairs, as raw 16-bit grey.
std::string msb_first(const test::Samples& samples) {
  std::string raw;
  for (const auto v : samples) {
    raw.push_back(static_cast<char>(v >> 8));
    raw.push_back(static_cast<char>(v & 0xff));
  }
  return raw;
}

struct Loaded16 {
  int x_size = 0, y_size = 0, maxval = 0;
  test::Samples samples;
};

// get_image_u16 in a child, which reports after its "READ VALUE" line.
Loaded16 load_u16(const std::string& path) {
  const test::ChildResult r = test::run_in_child([&] {
    unsigned short* image = nullptr;
    int x = 0, y = 0, maxval = 0;
    get_image_u16(path.c_str(), &image, &x, &y, &maxval);
    std::printf("%d %d %d\n", x, y, maxval);
    // Samples are printed as decimal text, unlike the raw bytes in load, so the host's byte order
    // plays no part and >> can read them back.
    for (int i = 0; i < x * y; ++i) std::printf("%d ", image[i]);
  });
  EXPECT_TRUE(r.exited && r.status == test::kReturnedNormally) << path << ": " << r;
  Loaded16 l;
  std::istringstream in(r.out);
  std::string read, value, count;
  in >> read >> value >> count >> l.x_size >> l.y_size >> l.maxval;
  for (int v; in >> v;) l.samples.push_back(static_cast<std::uint16_t>(v));
  return l;
}

TEST_F(PgmInterop, PeersReadWhatPutImageU16Writes) {
  struct Image {
    const char* what;
    int x, y, maxval;
    test::Samples samples;
  };
  int ex = 0, ey = 0, emax = 0;
  // This is a complete statement before the table, so ex and ey already hold the real sizes when
  // the last row copies them.
  const test::Samples epi =
      netpbm_samples(test::sample_path("epi16_slice12_128x96.pgm"), &ex, &ey, &emax);
  // The maxima cover both sample widths: 255 is the largest stored in one byte, the others need
  // two. 1000 is the one that is not of the form 2^n - 1.
  const Image images[] = {
      {"full range", 37, 23, 65535, test::random_samples(37 * 23, 1, 0, 65535)},
      {"maximum 1000", 37, 23, 1000, test::random_samples(37 * 23, 2, 0, 1000)},
      {"maximum 1023", 19, 5, 1023, test::random_samples(19 * 5, 3, 0, 1023)},
      {"maximum 255, one byte", 37, 23, 255, test::random_samples(37 * 23, 4, 0, 255)},
      {"real MRI slice", ex, ey, 65535, epi},
  };
  for (const Image& im : images) {
    const std::string path = dir.file("put.pgm");
    put_image_u16(path.c_str(), im.samples.data(), im.x, im.y, im.maxval);
    const std::string size = std::to_string(im.x) + " by " + std::to_string(im.y);

    const Shell info = shell("pamfile " + quoted(path));
    EXPECT_EQ(info.status, 0) << im.what;
    EXPECT_NE(info.out.find("PGM raw, " + size + "  maxval " + std::to_string(im.maxval)),
              std::string::npos)
        << im.what << ": " << info.out;
    int nx = 0, ny = 0, nmax = 0;
    EXPECT_EQ(netpbm_samples(path, &nx, &ny, &nmax), im.samples) << im.what;
    EXPECT_EQ(nx, im.x) << im.what;
    EXPECT_EQ(ny, im.y) << im.what;
    EXPECT_EQ(nmax, im.maxval) << im.what;

    // ImageMagick gives the bits the maximum needs as the depth.
    int bits = 1;
    while ((1 << bits) - 1 < im.maxval) ++bits;
    // For a maximum of 1000 the loop passes 511 at 9 bits and stops at 1023, giving 10. 255 gives
    // 8 and 65535 gives 16.
    const Shell id = shell("identify -format '%m %w %h %z' " + quoted(path));
    EXPECT_EQ(id.out, "PGM " + std::to_string(im.x) + " " + std::to_string(im.y) + " " +
                          std::to_string(bits))
        << im.what;
    // ImageMagick scales to its own range, which is the file's at 65535.
    if (im.maxval == 65535) {
      const Shell raw = shell("convert " + quoted(path) + " -depth 16 -endian MSB gray:-");
      EXPECT_EQ(raw.status, 0);
      EXPECT_EQ(raw.out, msb_first(im.samples)) << im.what;
    }
    // Through a PNG and back with netpbm: a maximum of 2^n - 1 is kept
    // (PNG stores n significant bits), and so is every sample.
    if (im.maxval != 1000) {
      const std::string png = dir.file("put.png"), back = dir.file("back.pgm");
      ASSERT_EQ(shell("pnmtopng " + quoted(path) + " > " + quoted(png) + " && pngtopnm " +
                      quoted(png) + " > " + quoted(back) + " 2>/dev/null")
                    .status,
                0)
          << im.what;
      // Whole files are compared, so the header written by put_image_u16 must match the one from
      // pngtopnm byte for byte, as well as the samples.
      EXPECT_EQ(test::read_file(back), test::read_file(path)) << im.what;
    }
  }
}

TEST_F(PgmInterop, GetImageU16ReadsWhatPeersWrite) {
  const test::Samples full = test::random_samples(37 * 23, 5, 0, 65535);
  const test::Samples upto1000 = test::random_samples(37 * 23, 6, 0, 1000);
  const Bytes eight_bit = test::random_image(37 * 23, 7);
  const std::string raw_full = dir.write("full.raw", msb_first(full));
  const std::string raw_1000 = dir.write("upto1000.raw", msb_first(upto1000));
  const std::string raw_eight = dir.write("eight.raw", as_string(eight_bit));
  const std::string eight = dir.file("eight.pgm");
  ASSERT_EQ(shell("rawtopgm 37 23 " + quoted(raw_eight) + " > " + quoted(eight)).status, 0);
  // 65535 / 255 is exactly 257, so scaling from 8 to 16 bits needs no rounding: 200 becomes 51400
  // and 255 becomes 65535.
  test::Samples times257;
  for (const auto b : eight_bit) times257.push_back(static_cast<std::uint16_t>(b * 257));

  struct Peer {
    const char* what;
    std::string command;  // writes the file "$out"
    int maxval;
    // Points to vectors declared earlier in this test, which outlive the table. It is null for the
    // scaling to 1000, where 100 * 1000 / 255 is about 392.16 and the result depends on how the
    // tool rounds.
    const test::Samples* expected;  // null: as netpbm reads the file
  };
  const Peer peers[] = {
      {"rawtopgm, two bytes", "rawtopgm -bpp 2 -maxval 65535 37 23 " + quoted(raw_full), 65535,
       &full},
      {"rawtopgm, maximum 1000", "rawtopgm -bpp 2 -maxval 1000 37 23 " + quoted(raw_1000), 1000,
       &upto1000},
      {"pamdepth 65535", "pamdepth 65535 " + quoted(eight), 65535, &times257},
      {"pamdepth 1000", "pamdepth 1000 " + quoted(eight), 1000, nullptr},
      {"ImageMagick from raw MSB",
       "convert -size 37x23 -depth 16 -endian MSB gray:" + quoted(raw_full) + " pgm:-", 65535,
       &full},
      {"ImageMagick from its 16-bit PNG",
       "convert -size 37x23 -depth 16 -endian MSB gray:" + quoted(raw_full) +
           " png:- | convert png:- pgm:-",
       65535, &full},
      {"pngtopnm from ImageMagick's 16-bit PNG",
       "convert -size 37x23 -depth 16 -endian MSB gray:" + quoted(raw_full) + " png:- | pngtopnm",
       65535, &full},
  };
  const std::string out = dir.file("peer.pgm");
  for (const Peer& p : peers) {
    // The parentheses let the redirection cover the whole command. A pipeline returns the status
    // of its last stage, so a failure in an earlier one shows up in the comparisons below.
    ASSERT_EQ(shell("(" + p.command + ") > " + quoted(out)).status, 0) << p.what;
    int nx = 0, ny = 0, nmax = 0;
    const test::Samples netpbm = netpbm_samples(out, &nx, &ny, &nmax);
    const Loaded16 l = load_u16(out);
    EXPECT_EQ(l.x_size, 37) << p.what;
    EXPECT_EQ(l.y_size, 23) << p.what;
    EXPECT_EQ(l.maxval, p.maxval) << p.what;
    EXPECT_EQ(nmax, p.maxval) << p.what;
    EXPECT_EQ(l.samples, p.expected ? *p.expected : netpbm) << p.what;
    // With a known expected array, this makes the check three-way: the source samples, netpbm's
    // reading and get_image_u16 must all agree.
    EXPECT_EQ(l.samples, netpbm) << p.what;
  }
}

// get_image returns bytes, so it refuses 16-bit files, naming the value,
// where it once misread them.
TEST_F(PgmInterop, GetImageRefusesSixteenBitFilesOfPeers) {
  const Bytes pixels = test::random_image(37 * 23, 3);
  const std::string raw = dir.write("pixels.raw", as_string(pixels));
  const std::string eight = dir.file("eight.pgm"), netpbm = dir.file("netpbm16.pgm"),
                    magick = dir.file("magick16.pgm");
  ASSERT_EQ(shell("rawtopgm 37 23 " + quoted(raw) + " > " + quoted(eight)).status, 0);
  // Both 16-bit files come from the same 8-bit one, each widened by a different peer.
  ASSERT_EQ(shell("pamdepth 65535 " + quoted(eight) + " > " + quoted(netpbm)).status, 0);
  ASSERT_EQ(shell("convert " + quoted(eight) + " -depth 16 " + quoted(magick)).status, 0);
  for (const std::string& path : {netpbm, magick}) {
    const test::ChildResult r = test::run_in_child([&] {
      unsigned char* image = nullptr;
      int x = 0, y = 0;
      get_image(path.c_str(), &image, &x, &y);
    });
    // The child must exit from inside get_image with EXIT_FAILURE; a return from the lambda would
    // not count as a refusal.
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << path << ": " << r;
    // Empty output shows that the refusal comes before the "READ VALUE" line is printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Image " + path +
                         " is 16-bit PGM: its maximum grey value 65535 is above 255, and "
                         "get_image returns bytes (get_image_u16 reads it)\n");
  }
}

TEST_F(PgmInterop, OddlySpacedHeadersReadAsNetpbmReadsThem) {
  const std::string data = as_string(test::random_image(5 * 4, 4));
  // Every header describes a 5 by 4 image with maximum 255; only the spacing and the comments
  // differ.
  const std::string headers[] = {
      "P5\n# comment after the magic\n5 4\n# and before the maximum\n255\n",
      "P5 5\t4\r\n255\n",
      "P5\n\n\n   5\n\n4\n\n255 ",
      "P5\n5 4\n255\t",
      "P5\n#\n#\n5\n# 99 digits in a comment\n4\n255\n",
      "P5#comment straight after the magic\n5 4 255\n",
      // A '#' ends a number; the comment's line end (CR or LF) is the
      // whitespace after the maximum.
      "P5\n5#w\n4#h\n255#m 1 2\n",
      "P5 5 4 255#m\r\n",
      "P5\r\n5 4\r\n255\r\n",
      "P5\n#" + std::string(9000, '7') + "\n5 4 255\n",
  };
  for (const std::string& header : headers) {
    // After "\r\n" the LF is the first pixel: one data byte fewer, so
    // that no byte is left over for netpbm to take for another image.
    const bool lf_pixel = header.size() >= 2 && header.compare(header.size() - 2, 2, "\r\n") == 0;
    // For a header ending in "\r\n", the CR is the single whitespace after the maximum, the LF is
    // pixel 0 and 19 data bytes complete the 20. The other headers are followed by all 20.
    const std::string path =
        dir.write("odd.pgm", header + data.substr(0, data.size() - (lf_pixel ? 1 : 0)));
    ASSERT_EQ(shell("pamfile " + quoted(path) + " >/dev/null").status, 0) << header;
    int nx = 0, ny = 0;
    // The expected pixels come from netpbm and not from data, since in the "\r\n" cases the image
    // is shifted by the LF pixel.
    const Bytes expected = netpbm_pixels(path, &nx, &ny);
    const Loaded l = load(path);
    EXPECT_EQ(l.x_size, nx) << header;
    EXPECT_EQ(l.y_size, ny) << header;
    EXPECT_EQ(l.pixels, expected) << header;
  }
}

}  // namespace
