// Stops asked between reports, within a slice: through the C interface the
// callback is polled with (DROVEL_STOP_POLL, DROVEL_STOP_POLL); a stop there
// puts the slice (the volume) back as it was, and the reports stay those
// of a call without polls.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "drovel.h"
#include "common/stop_polls.h"
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

// Hears reports and polls; stops at poll number `stop_at_poll` (from 1; 0:
// never), or at the first poll after `stop_after_reports` reports.
struct Listener {
  int stop_at_poll = 0;
  int stop_after_reports = -1;
  int polls = 0;
  std::vector<std::pair<int, int>> reports;
};

int listen(void* context, int current, int maximum) {
  auto* l = static_cast<Listener*>(context);
  if (current == DROVEL_STOP_POLL && maximum == DROVEL_STOP_POLL) {
    ++l->polls;
    return l->polls == l->stop_at_poll ||
           static_cast<int>(l->reports.size()) == l->stop_after_reports;
  }
  l->reports.emplace_back(current, maximum);
  return 0;
}

class StopPolls : public testing::Test {
 protected:
  // A poll after every unit of work, so that where they come does not
  // depend on the machine's speed.
  void SetUp() override { drovel::set_stop_poll_interval(0); }
  void TearDown() override { drovel::set_stop_poll_interval(10000); }
};

constexpr int kX = 64, kY = 48, kZ = 3;

TEST_F(StopPolls, AStopWithinASliceKeepsItAsItWas) {
  const Bytes input = test::blocky_image(kX, kY, kZ, 3, 20);
  const std::size_t slice = static_cast<std::size_t>(kX) * kY;
  // Every unit of work is followed by a poll: count them in a whole run.
  Listener all;
  Bytes smoothed = input;
  ASSERT_EQ(drovel_smooth_slices_u8(smoothed.data(), kX, kY, kZ, 0, 2.0f, 2.0f, 20, 0, 1, listen,
                                    &all),
            DROVEL_OK);
  ASSERT_GE(all.polls, 2 * kZ) << "too few units to stop within the second slice";
  const std::vector<std::pair<int, int>> reports = {{0, kZ}, {1, kZ}, {2, kZ}};
  EXPECT_EQ(all.reports, reports);
  // Stopped at the second slice's first poll: the first slice smoothed,
  // the others as they were.
  Listener stopping;
  stopping.stop_after_reports = 1;
  Bytes image = input;
  ASSERT_EQ(drovel_smooth_slices_u8(image.data(), kX, kY, kZ, 0, 2.0f, 2.0f, 20, 0, 1, listen,
                                    &stopping),
            DROVEL_STOPPED);
  EXPECT_EQ(stopping.reports, (std::vector<std::pair<int, int>>{{0, kZ}}));
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + slice, smoothed.begin()));
  EXPECT_TRUE(std::equal(image.begin() + slice, image.end(), input.begin() + slice));
}

TEST_F(StopPolls, AStopWithinAVolumeKeepsItAsItWas) {
  for (const int threads : {1, 3}) {
    const Bytes input = test::blocky_image(kX, kY, kZ, 4, 20);
    Listener stopping;
    stopping.stop_after_reports = 1;
    Bytes image = input;
    ASSERT_EQ(drovel_smooth_volume_u8(image.data(), kX, kY, kZ, 0, 1.5f, 1.5f, 1.0f, 20, 1,
                                      threads, listen, &stopping),
              DROVEL_STOPPED);
    EXPECT_EQ(image, input) << threads << " threads";
  }
}

TEST_F(StopPolls, AStopWithinTheClassicSmoothingKeepsTheImageAsItWas) {
  const Bytes input = test::blocky_image(kX, kY, 1, 6, 20);
  Listener all;
  Bytes smoothed = input;
  ASSERT_EQ(drovel_smooth_classic_u8(smoothed.data(), kX, kY, 0, 4.0f, 20, listen, &all),
            DROVEL_OK);
  EXPECT_EQ(all.polls, kY);  // one after each row
  Bytes expected = input;
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, 20, 2);
  drovel_smoothing(0, expected.data(), 4.0f, kX, kY, lut);
  free_brightness_lut(lut);
  EXPECT_EQ(smoothed, expected);
  for (const int at : {1, kY / 2, kY}) {
    Listener stopping;
    stopping.stop_at_poll = at;
    Bytes image = input;
    EXPECT_EQ(drovel_smooth_classic_u8(image.data(), kX, kY, 0, 4.0f, 20, listen, &stopping),
              DROVEL_STOPPED);
    EXPECT_EQ(image, input) << "stopped after row " << at;
  }
}

// The largest windows take a while to plan: polls come while the mask and
// the kernel's terms are made, and a stop there touches nothing.
TEST_F(StopPolls, AStopWhileTheWindowIsMadeTouchesNothing) {
  const Bytes input = test::blocky_image(kX, kY, kZ, 7, 20);
  // dt 300: 1203 window rows, a poll after each while the mask is made
  // and again while the kernel's terms are counted: polls 1 and 700 come
  // while the mask is made, 2000 while the terms are counted.
  for (const int at : {1, 700, 2000}) {
    Listener slices;
    slices.stop_at_poll = at;
    Bytes image = input;
    EXPECT_EQ(drovel_smooth_slices_u8(image.data(), kX, kY, kZ, 0, 300.0f, 300.0f, 20, 0, 1,
                                      listen, &slices),
              DROVEL_STOPPED);
    EXPECT_TRUE(slices.reports.empty()) << "poll " << at;
    EXPECT_EQ(image, input) << "poll " << at;
  }
  // dt 20 on three axes: 83^2 window rows; the volume reports before its
  // first slice, once the window is made.
  Listener whole;
  Bytes image = input;
  whole.stop_after_reports = 1;
  ASSERT_EQ(drovel_smooth_volume_u8(image.data(), kX, kY, kZ, 0, 20.0f, 20.0f, 20.0f, 20, 0, 1,
                                    listen, &whole),
            DROVEL_STOPPED);
  const int planning = whole.polls - 1;
  ASSERT_GT(planning, 83 * 83) << "fewer polls while the window is made than its rows";
  for (const int at : {1, planning / 2, planning}) {
    Listener volume;
    volume.stop_at_poll = at;
    EXPECT_EQ(drovel_smooth_volume_u8(image.data(), kX, kY, kZ, 0, 20.0f, 20.0f, 20.0f, 20, 0, 1,
                                      listen, &volume),
              DROVEL_STOPPED);
    EXPECT_TRUE(volume.reports.empty()) << "poll " << at;
    EXPECT_EQ(image, input) << "poll " << at;
  }
}

// Polls do not change the result, nor reach callers of the historic
// routines, whose callbacks hear reports only.
TEST_F(StopPolls, OnlyTheInterfaceIsPolled) {
  const Bytes input = test::blocky_image(kX, kY, kZ, 5, 20);
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, 20, 2);
  Listener historic;
  Bytes expected = input;
  drovel_smoothing3d_threaded(listen, &historic, 0, expected.data(), 1.0f, 1.0f, 1.0f, kX, kY, kZ,
                              lut, 0, 2);
  free_brightness_lut(lut);
  EXPECT_EQ(historic.polls, 0);
  Listener polled;
  Bytes image = input;
  ASSERT_EQ(drovel_smooth_volume_u8(image.data(), kX, kY, kZ, 0, 1.0f, 1.0f, 1.0f, 20, 0, 2,
                                    listen, &polled),
            DROVEL_OK);
  EXPECT_GT(polled.polls, 0);
  EXPECT_EQ(polled.reports, historic.reports);
  EXPECT_EQ(image, expected);
  EXPECT_EQ(image, oracle::smooth_volume(input, kX, kY, kZ, false, 1.0f, 1.0f, 1.0f,
                                         oracle::brightness_table(20, 2), false));
}

}  // namespace
