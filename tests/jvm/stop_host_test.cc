// Stopping a smoothing native from Java (DrovelFilter3D.setStopRequest) in a
// real JVM with -Xcheck:jni: the library asks the request after each report
// and at its polls within a slice; a stop leaves the array exactly as it
// was and throws CancellationException (or the request's own exception),
// and a request that never stops changes nothing.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jvm_runner.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Pairs = std::vector<std::pair<int, int>>;

constexpr char kCancelled[] =
    "java.util.concurrent.CancellationException: drovel: stopped on request";
constexpr char kAfterReport[] = "stop asked after a report\n";
constexpr char kBetweenReports[] = "stop asked between reports\n";

// HostHarness arguments: op three dt... bt x y z exclude [threads].
std::vector<std::string> args(const std::string& op, const std::vector<std::string>& dts, int x,
                              int y, int z, const char* threads = nullptr) {
  std::vector<std::string> a = {op, "0"};
  a.insert(a.end(), dts.begin(), dts.end());
  for (int v : {20, x, y, z}) a.push_back(std::to_string(v));
  a.push_back("0");
  if (threads != nullptr) a.push_back(threads);
  return a;
}

jvm::Run run_with_request(const std::vector<std::string>& a, const Bytes& image,
                          const std::string& mode) {
  return jvm::run_harness(a, image, jvm::Host::kWithProgress, {"-Dharness.stopRequest=" + mode});
}

void expect_clean(const jvm::Run& run) {
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.jni_warnings.empty()) << run.output;
  EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
}

// Each native stopped by a request that says yes at once: asked once, at the
// first poll, before any report; CancellationException, the array as it was.
// The _u16 natives take `samples`, the others `bytes`.
void expect_stopped_at_first_poll(const std::vector<std::vector<std::string>>& cases,
                                  const Bytes& bytes, const Bytes& samples) {
  for (const auto& a : cases) {
    const Bytes& in = a[0].find("_u16") != std::string::npos ? samples : bytes;
    const jvm::Run run = run_with_request(a, in, "true");
    expect_clean(run);
    EXPECT_TRUE(run.progress.empty()) << a[0];
    EXPECT_EQ(jvm::count(run.output, kBetweenReports), 1) << a[0] << "\n" << run.output;
    EXPECT_EQ(jvm::count(run.output, kAfterReport), 0) << a[0];
    EXPECT_EQ(run.exception, kCancelled) << a[0];
    EXPECT_EQ(run.image, in) << a[0];
  }
}

// A 16 x 16 slice with dt 500 (a window of 2003 x 2003) is a great many
// polls' worth of work: a request that is set before the call stops it at
// its first poll, within the first slice, before any report; the only ask
// is that poll. Each native of the slice smoothing, 8 and 16 bits, one
// thread and several.
TEST(StopHost, ARequestStopsTheSliceSmoothingAtItsFirstPoll) {
  const Bytes bytes = test::blocky_image(16, 16, 2, 3, 10);
  const Bytes samples = test::random_image(2 * bytes.size(), 5);  // any 16-bit values
  const std::vector<std::vector<std::string>> cases = {
      args("smooth2d", {"500"}, 16, 16, 2),
      args("smooth2d_threaded", {"500"}, 16, 16, 2, "4"),
      args("smooth2d_u16", {"500"}, 16, 16, 2),
      args("smooth2d_axes_u16", {"500", "400"}, 16, 16, 2, "0"),
  };
  expect_stopped_at_first_poll(cases, bytes, samples);
}

// The volume smoothing reports before its first slice: a request asked
// after that report stops it there; one that answers only a poll stops it
// within the first slice (dt 40: a window of 163^3 voxels). Either way the
// volume is as it was.
TEST(StopHost, ARequestStopsAVolumeAtAReportOrWithinASlice) {
  const Bytes small = test::blocky_image(12, 10, 3, 4, 10);
  const Bytes big = test::blocky_image(16, 16, 2, 6, 10);
  struct Case {
    std::vector<std::string> args;
    const Bytes& image;
    const char* mode;
    Pairs progress;
    int between_reports;  // asks within the slice
  };
  const Case cases[] = {
      {args("smooth3d", {"1"}, 12, 10, 3), small, "true", {{0, 3 + 2 * 3}}, 0},
      {args("smooth3d_threaded", {"1"}, 12, 10, 3, "3"), small, "true", {{0, 3 + 2 * 3}}, 0},
      {args("smooth3d", {"40"}, 16, 16, 2), big, "poll", {{0, 2 + 2 * 81}}, 1},
      {args("smooth3d_axes", {"40", "30", "40"}, 16, 16, 2, "4"),
       big,
       "poll",
       {{0, 2 + 2 * 81}},
       1},
  };
  for (const Case& c : cases) {
    const jvm::Run run = run_with_request(c.args, c.image, c.mode);
    expect_clean(run);
    if (c.between_reports == 0) {
      EXPECT_EQ(run.progress, c.progress) << c.args[0] << " " << c.mode;
      EXPECT_EQ(jvm::count(run.output, kAfterReport), 1) << c.args[0] << "\n" << run.output;
      EXPECT_EQ(jvm::count(run.output, kBetweenReports), 0) << c.args[0] << "\n" << run.output;
    } else {
      // The first poll comes while the window is made, or within the first
      // slice, after its report: how soon depends on the machine.
      ASSERT_LE(run.progress.size(), 1u) << c.args[0];
      if (!run.progress.empty()) {
        EXPECT_EQ(run.progress, c.progress) << c.args[0];
      }
      EXPECT_EQ(jvm::count(run.output, kAfterReport), static_cast<int>(run.progress.size()))
          << c.args[0] << "\n"
          << run.output;
      EXPECT_EQ(jvm::count(run.output, kBetweenReports), 1) << c.args[0] << "\n" << run.output;
    }
    EXPECT_EQ(run.exception, kCancelled) << c.args[0];
    EXPECT_EQ(run.image, c.image) << c.args[0];
  }
}

// A request that throws stops the call as a throwing progress listener
// does: the caller gets the request's exception and its array as it was.
TEST(StopHost, ARequestThatThrowsStopsTheCallWithItsException) {
  const Bytes small = test::blocky_image(12, 10, 3, 4, 10);
  const Bytes big = test::blocky_image(16, 16, 2, 3, 10);
  struct Case {
    std::vector<std::string> args;
    const Bytes& image;
    Pairs progress;
  };
  const Case cases[] = {
      {args("smooth2d", {"500"}, 16, 16, 2), big, {}},
      {args("smooth3d", {"1"}, 12, 10, 3), small, {{0, 9}}},
  };
  for (const Case& c : cases) {
    const jvm::Run run = run_with_request(c.args, c.image, "throw");
    expect_clean(run);
    EXPECT_EQ(run.progress, c.progress) << c.args[0];
    EXPECT_EQ(jvm::count(run.output, "stop asked "), 1) << c.args[0] << "\n" << run.output;
    EXPECT_EQ(run.exception, "java.lang.IllegalStateException: stop request failed") << c.args[0];
    EXPECT_EQ(run.image, c.image) << c.args[0];
  }
}

// A request that never stops is asked after every report (the edge
// natives, which report nothing, before the image and within it), and the
// array and the reports are those of a call without one.
TEST(StopHost, ARequestThatNeverStopsChangesNothing) {
  const Bytes stack = test::blocky_image(23, 17, 3, 5, 10);
  const std::vector<std::string> cases[] = {
      args("smooth2d", {"1.5"}, 23, 17, 3),
      args("smooth3d_threaded", {"1"}, 23, 17, 3, "2"),
      {"edges", "0", "0", "1", "2775", "20", "23", "17", "0"},
      {"edges_threaded", "0", "1", "0", "2775", "20", "23", "17", "0", "3"},
  };
  for (const auto& a : cases) {
    const jvm::Run want = jvm::run_harness(a, stack);
    const jvm::Run run = run_with_request(a, stack, "false");
    expect_clean(run);
    EXPECT_TRUE(run.exception.empty()) << a[0] << ": " << run.exception;
    EXPECT_EQ(run.progress, want.progress) << a[0];
    EXPECT_EQ(jvm::count(run.output, kAfterReport), static_cast<int>(want.progress.size())) << a[0];
    EXPECT_EQ(run.image, want.image) << a[0];
    EXPECT_NE(run.image, stack) << a[0];
  }
}

// The edge natives report no progress, but ask the request before the
// image: one that stops there leaves the array as it was and throws
// CancellationException, for each native, 8 and 16 bits, edges and edge
// strength. (Their stops within the image are the C interface's.)
TEST(StopHost, ARequestStopsTheEdgeNativesBeforeTheImage) {
  const Bytes bytes = test::blocky_image(40, 30, 1, 8, 10);
  const Bytes samples = test::random_image(2 * bytes.size(), 9);  // any 16-bit values
  const std::vector<std::vector<std::string>> cases = {
      {"edges", "0", "0", "1", "2775", "20", "40", "30", "0"},
      {"edges_threaded", "1", "1", "0", "730", "20", "40", "30", "0", "3"},
      {"edges_u16", "0", "0", "1", "2775", "5140", "40", "30", "1"},
      {"edges_threaded_u16", "0", "1", "0", "2775", "5140", "40", "30", "0", "0"},
  };
  expect_stopped_at_first_poll(cases, bytes, samples);
}

}  // namespace
