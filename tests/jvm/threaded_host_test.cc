// The threaded natives in a real JVM with -Xcheck:jni: for every thread
// count the array, the progress reports and any exception are those of the
// single-threaded native, and no host call comes from another thread.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jvm_runner.h"
#include "test_support.h"

namespace {

using test::Bytes;

// The brightness threshold is fixed at 20. op is a string so that the same arguments serve a
// native and its threaded form.
std::vector<std::string> smoothing_args(const std::string& op, bool flat, float dt, int x, int y,
                                        int z, bool exclude) {
  return {op,
          flat ? "1" : "0",
          std::to_string(dt),
          "20",
          std::to_string(x),
          std::to_string(y),
          std::to_string(z),
          exclude ? "1" : "0"};
}

// Compares with the single-threaded run rather than a fixed result, so a refused call passes if
// both refuse it with the same message. The warnings are checked because -Xcheck:jni complains
// there about JNI misuse.
void expect_same_run(const jvm::Run& got, const jvm::Run& want, const std::string& what) {
  EXPECT_EQ(got.exit_status, 0) << got.output;
  EXPECT_TRUE(got.jni_warnings.empty()) << got.output;
  EXPECT_EQ(got.image, want.image) << what;
  EXPECT_EQ(got.progress, want.progress) << what;
  EXPECT_EQ(got.exception, want.exception) << what;
}

TEST(ThreadedHost, SmoothingMatchesTheSingleThreadedNatives) {
  const Bytes stack = test::blocky_image(61, 47, 5, 7, 10);
  struct Case {
    const char* op;
    bool flat;
    float dt;
  };
  const Case cases[] = {{"smooth2d", false, 1.5f},
                        {"smooth2d", true, 1},
                        {"smooth3d", false, 1},
                        {"smooth3d", true, 1},
                        {"smooth2d", false, -1}};  // refused: the same exception
  for (const Case& c : cases) {
    // One single-threaded run serves as the reference for all three thread counts.
    const jvm::Run want =
        jvm::run_harness(smoothing_args(c.op, c.flat, c.dt, 61, 47, 5, true), stack);
    // 5 slices do not divide evenly among 3 threads, so the shares are unequal. A count of 0 is
    // accepted too and must give the same result.
    for (const char* threads : {"1", "3", "0"}) {
      auto args = smoothing_args(std::string(c.op) + "_threaded", c.flat, c.dt, 61, 47, 5, true);
      // Goes last, after the eight arguments that both forms share.
      args.push_back(threads);
      expect_same_run(
          jvm::run_harness(args, stack), want,
          std::string(c.op) + " flat " + std::to_string(c.flat) + " threads " + threads);
    }
  }
}

TEST(ThreadedHost, EdgesMatchTheSingleThreadedNative) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  for (const char* small : {"0", "1"}) {
    const std::vector<std::string> args = {
        "edges", small, "0", "1", "2775", "20", std::to_string(x), std::to_string(y), "0"};
    const jvm::Run want = jvm::run_harness(args, camera);
    // Only the name and the added thread count differ from the reference call, so a difference in
    // the result comes from the threading.
    std::vector<std::string> threaded = args;
    threaded[0] = "edges_threaded";
    threaded.push_back("4");
    expect_same_run(jvm::run_harness(threaded, camera), want, std::string("small ") + small);
  }
}

}  // namespace
