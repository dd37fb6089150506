// SHA-256 of what the tool and the library make of the bundled samples.
// The digests were recorded once every output here had been found equal to
// the oracle's (tests/oracle/). The oracle tests hold the library to the
// oracles; these hold both to fixed bytes, so that a change that moves
// library and oracle together still shows. Both paths, the dispatched
// vector kernels and the plain loops, must give the same bytes.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using test::Bytes;

std::string sha256(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return "EVP_Digest failed";
  }
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

const char kCamera[] = "camera_512x512.pgm";
const char kEpi[] = "epi_128x96x24.u8";
constexpr int kEpiX = 128, kEpiY = 96, kEpiZ = 24;

// The whole file the tool writes from the camera sample with `options`,
// separated by spaces.
Bytes tool_output(const std::string& options) {
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  std::vector<std::string> args = {DROVEL_TOOL, test::sample_path(kCamera), out};
  std::istringstream words(options);
  for (std::string word; words >> word;) args.push_back(word);
  const test::ChildResult r = test::run_program(args);
  EXPECT_TRUE(r.exited && r.status == 0) << r;
  return test::read_file(out);
}

// The MRI stack smoothed with brightness threshold 20, as the demo does.
Bytes epi_smoothed(bool volume, bool flat, float dt, bool exclude) {
  Bytes stack = test::read_file(test::sample_path(kEpi));
  EXPECT_EQ(stack.size(), static_cast<size_t>(kEpiX) * kEpiY * kEpiZ);
  stack.resize(static_cast<size_t>(kEpiX) * kEpiY * kEpiZ);
  const test::Lut lut(20, 2);
  if (volume) {
    drovel_smoothing3d_threaded(nullptr, nullptr, flat, stack.data(), dt, dt, dt, kEpiX, kEpiY,
                                kEpiZ, lut.get(), exclude, 0);
  } else {
    drovel_smoothing2d_threaded(nullptr, nullptr, flat, stack.data(), dt, dt, kEpiX, kEpiY, kEpiZ,
                                lut.get(), exclude, 0);
  }
  return stack;
}

struct Digest {
  const char* what;
  std::function<Bytes()> make;
  const char* sha256;
};

// The samples themselves come first: when one of them changes, every
// digest made from it changes, and its own row says why.
const Digest kDigests[] = {
    {"sample camera_512x512.pgm", [] { return test::read_file(test::sample_path(kCamera)); },
     "4b96b14e4109a9658060595334308437b37f9e50b041b8470325062df7bbb6e0"},
    {"sample epi_128x96x24.u8", [] { return test::read_file(test::sample_path(kEpi)); },
     "f20b6c537fcca3b87f87aee684669182ad06adf2a04d09b042ab26ef57dfdeaa"},
    {"drovel -s -d 2 -t 20", [] { return tool_output("-s -d 2 -t 20"); },
     "207187a84f7f2cbfa692b73463308dec2da5c6787c10403ffb136e27f19565bc"},
    {"drovel -e -t 20", [] { return tool_output("-e -t 20"); },
     "504866a3a61177bf7e7311ce9a05828a048f1247c6e3a32c2337aa483846a1c9"},
    {"drovel -e -p -t 20", [] { return tool_output("-e -p -t 20"); },
     "661b09c5d0f7d5dfbfd93a5d8199e0f067b09b71fc6cca65a78ddb7f2c43bf39"},
    {"drovel -e -3 -n -b", [] { return tool_output("-e -3 -n -b"); },
     "e138f2dba25f81f76c80df3f842de2c2a10bb30edb14e6cf71bce12ceab17816"},
    {"slices, dt 1.5, exclude_centre", [] { return epi_smoothed(false, false, 1.5f, true); },
     "b9e71207f08a8908182c6f4b8a315b7110956daeb6abb758689d496b1d5ce6a7"},
    {"volume, dt 1, exclude_centre", [] { return epi_smoothed(true, false, 1.0f, true); },
     "09f66b7a9a817a578524831d7751c7931dae9c7577a3c08a56722c47266cc366"},
    {"volume, flat 3x3x3", [] { return epi_smoothed(true, true, 1.0f, false); },
     "466206ef0430ef555cd0c0487dba3ba4a86b09c2f40cbf681e15714c6ce4d718"},
    {"volume, flat 3x3x3, exclude_centre", [] { return epi_smoothed(true, true, 1.0f, true); },
     "ae7082dbcf6d8a8204f38a7f63f971658102c4f5f48f6a1eeb8cd6fc6e2a3a5d"},
};

// DROVEL_FORCE_SCALAR as given, and set; the tool inherits it.
class SampleDigests : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* before = std::getenv("DROVEL_FORCE_SCALAR");
    had_value_ = before != nullptr;
    if (had_value_) saved_ = before;
    if (GetParam()) setenv("DROVEL_FORCE_SCALAR", "1", 1);
  }
  void TearDown() override {
    if (had_value_) {
      setenv("DROVEL_FORCE_SCALAR", saved_.c_str(), 1);
    } else {
      unsetenv("DROVEL_FORCE_SCALAR");
    }
  }

 private:
  std::string saved_;
  bool had_value_ = false;
};
INSTANTIATE_TEST_SUITE_P(Paths, SampleDigests, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "PlainLoops" : "Dispatched";
                         });

TEST_P(SampleDigests, OutputsKeepTheirRecordedDigests) {
  for (const Digest& d : kDigests) EXPECT_EQ(sha256(d.make()), d.sha256) << d.what;
}

}  // namespace
