// The scratch kept between calls.
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "common/kept_scratch.h"
#include "common/worker_pool.h"
#include "drovel.h"
#include "drovel_c.h"
#include "test_support.h"

namespace {

// The scratch kept between calls: a block given back serves the next
// request of its size, not one far smaller, and a trim gives every block
// back.
TEST(KeptScratch, ABlockGivenBackServesTheNextCallOfItsSize) {
  drovel::trim_scratch();
  const std::size_t bytes = std::size_t{3} << 20;
  std::size_t capacity = 0, small_capacity = 0, again_capacity = 0;
  void* first = drovel::take_scratch(bytes, &capacity);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(capacity, bytes);
  static_cast<unsigned char*>(first)[bytes - 1] = 7;  // all of it is ours
  drovel::give_back_scratch(first, capacity);
  EXPECT_GE(drovel::kept_scratch_bytes(), bytes);
  void* small = drovel::take_scratch(4096, &small_capacity);
  EXPECT_NE(small, first) << "a small request took a large kept block";
  void* again = drovel::take_scratch(bytes - 100, &again_capacity);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again_capacity, bytes);
  EXPECT_EQ(drovel::kept_scratch_bytes(), 0u);
  drovel::give_back_scratch(again, again_capacity);
  drovel::give_back_scratch(small, small_capacity);
  EXPECT_GE(drovel_trim_scratch(), bytes + 4096);
  EXPECT_EQ(drovel::kept_scratch_bytes(), 0u);
  EXPECT_EQ(drovel_trim_scratch(), 0u);
}

// The threaded edge detection with thinning keeps its maps for the next
// call, and a trim gives them back.
TEST(KeptScratch, TheThreadedEdgeDetectionKeepsItsMaps) {
  if (drovel::usable_cores() < 2) GTEST_SKIP() << "one core: every call runs on one thread";
  drovel::trim_scratch();
  const int x = 300, y = 200;
  test::Bytes image = test::random_image(x * y, 5);
  drovel_edges_threaded(0, image.data(), 0, 1, 2775, 20, x, y, 0, 2);
  // At least the response map and the mark map.
  const std::size_t maps = static_cast<std::size_t>(x) * y * (sizeof(int) + 1);
  EXPECT_GE(drovel::kept_scratch_bytes(), maps);
  EXPECT_GE(drovel_trim_scratch(), maps);
  EXPECT_EQ(drovel::kept_scratch_bytes(), 0u);
}

// Kept maps hold an earlier image's responses, marks and bits: the camera
// after a dense random image gives the bytes it gives after a trim.
TEST(KeptScratch, KeptEdgeMapsChangeNoResult) {
  int x = 0, y = 0;
  const test::Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  ASSERT_FALSE(camera.empty());
  drovel_trim_scratch();
  test::Bytes want = camera;
  drovel_edges_threaded(0, want.data(), 0, 1, 2775, 20, x, y, 0, 3);
  for (int threads : {3, 7}) {
    test::Bytes other = test::random_image(camera.size(), 11);
    drovel_edges_threaded(0, other.data(), 0, 1, 2775, 20, x, y, 1, threads);
    test::Bytes got = camera;
    drovel_edges_threaded(0, got.data(), 0, 1, 2775, 20, x, y, 0, threads);
    EXPECT_EQ(got, want) << threads << " threads";
  }
}

}  // namespace
