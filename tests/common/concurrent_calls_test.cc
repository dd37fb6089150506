// Calls of the C interface on several threads at once, each on every core
// (threads 0), share the worker pool: each gives the bytes it gives alone.
// Under ThreadSanitizer this is where a race between calls would show.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "drovel_c.h"
#include "test_support.h"

namespace {

using test::Bytes;

struct Job {
  const char* what;
  drovel_status (*run)(Bytes* image, int x_size, int y_size, int z_size);
};

drovel_status slices(Bytes* image, int x, int y, int z) {
  return drovel_smooth_slices_u8(image->data(), x, y, z, 0, 2.0f, 1.5f, 20, 1, 0, nullptr,
                                 nullptr);
}

drovel_status volume(Bytes* image, int x, int y, int z) {
  return drovel_smooth_volume_u8(image->data(), x, y, z, 0, 1.0f, 1.0f, 1.5f, 20, 0, 0, nullptr,
                                 nullptr);
}

drovel_status edges(Bytes* image, int x, int y, int z) {
  return drovel_edges_u8(image->data(), x, y * z, 0, 20, DROVEL_MAX_NO_DEFAULT, 1, 0, 0, nullptr,
                         nullptr);
}

drovel_status strength(Bytes* image, int x, int y, int z) {
  return drovel_edge_strength_u8(image->data(), x, y * z, 1, 20, DROVEL_MAX_NO_DEFAULT, 0, nullptr,
                                 nullptr);
}

TEST(ConcurrentCalls, EachGivesWhatItGivesAlone) {
  constexpr int kX = 160, kY = 120, kZ = 6;
  const Bytes input = test::blocky_image(kX, kY, kZ, 7, 30);
  const Job jobs[] = {{"slices", slices}, {"volume", volume}, {"edges", edges},
                      {"strength", strength}};
  std::vector<Bytes> alone;
  for (const Job& job : jobs) {
    Bytes image = input;
    ASSERT_EQ(job.run(&image, kX, kY, kZ), DROVEL_OK) << job.what << ": " << drovel_last_error();
    ASSERT_NE(image, input) << job.what << " changed nothing";
    alone.push_back(image);
  }
  // Two callers of each, all at once, a few rounds.
  constexpr int kCallers = 2 * 4, kRounds = 3;
  std::vector<Bytes> results(kCallers);
  std::vector<drovel_status> statuses(kCallers, DROVEL_INTERNAL_ERROR);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        Bytes image = input;
        statuses[c] = jobs[c % 4].run(&image, kX, kY, kZ);
        if (statuses[c] != DROVEL_OK || image != alone[c % 4]) return;
        results[c] = image;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) {
    EXPECT_EQ(statuses[c], DROVEL_OK) << jobs[c % 4].what;
    EXPECT_EQ(results[c], alone[c % 4]) << jobs[c % 4].what << " on caller " << c;
  }
}

// Each thread has its own message: a failure on one leaves another's alone.
TEST(ConcurrentCalls, MessagesBelongToTheirThread) {
  ASSERT_EQ(drovel_smooth_slices_u8(nullptr, 1, 1, 1, 1, 1, 1, 20, 0, 0, nullptr, nullptr),
            DROVEL_INVALID_ARGUMENT);
  std::string other;
  std::thread([&] {
    unsigned char pixel = 5;
    drovel_smooth_slices_u8(&pixel, 1, 1, 1, 1, 1, 1, 0, 0, 0, nullptr, nullptr);
    other = drovel_last_error();
  }).join();
  EXPECT_STREQ(drovel_last_error(), "image is null");
  EXPECT_NE(other.find("bt 0"), std::string::npos) << other;
}

}  // namespace
