// Stops asked of the edge operations within the image, through the C
// interface: polls come between bands of rows on the calling thread, until
// the output is first written, and a stop at any of them returns
// DROVEL_STOPPED with the image (the mask) exactly as it was; a callback
// that never stops changes no byte.
#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/stop_polls.h"
#include "drovel_c.h"
#include "test_support.h"

namespace {

using test::Bytes;

// Hears the report before the image and the polls within it; stops at poll
// number `stop_at` (from 1; 0: never).
struct Listener {
  int stop_at = 0;
  int polls = 0;
  int reports = 0;
  bool asked_after_stop = false;
  bool asked_elsewhere = false;  // on a thread other than the caller's
  std::thread::id caller = std::this_thread::get_id();
};

int listen(void* context, int current, int maximum) {
  auto* l = static_cast<Listener*>(context);
  if (std::this_thread::get_id() != l->caller) l->asked_elsewhere = true;
  if (l->stop_at > 0 && l->polls >= l->stop_at) l->asked_after_stop = true;
  if (current == DROVEL_STOP_POLL && maximum == DROVEL_STOP_POLL) return ++l->polls == l->stop_at;
  EXPECT_EQ(current, 0);
  EXPECT_EQ(maximum, 1);
  ++l->reports;
  return 0;
}

enum class Operation { kEdges, kMask, kStrength };

struct Case {
  const char* name;
  Operation operation;
  bool flat, thin;
  int drawing_mode;
};

const Case kCases[] = {
    {"edges, thinned, in rings", Operation::kEdges, false, true, 0},
    {"edges, not thinned", Operation::kEdges, false, false, 1},
    {"edges of the 3x3 block", Operation::kEdges, true, true, 0},
    {"edge mask, thinned", Operation::kMask, false, true, 1},
    {"edge strength", Operation::kStrength, false, false, 0},
};

// Sizes with a dozen bands of rows: auto picks several threads, and two and
// three threads thin in bands.
constexpr int kX = 256, kY = 192;
// Anything but what the mask routine writes, so that a write shows.
constexpr unsigned char kMaskFill = 0xa5;

// One call of the case on the 8- or 16-bit image; its output is the image,
// or for the mask, the mask.
template <class Sample>
drovel_status call(const Case& c, std::vector<Sample>* image, Bytes* mask, int threads,
                   Listener* listener) {
  const drovel_progress_callback progress = listener != nullptr ? listen : nullptr;
  constexpr bool kWide = sizeof(Sample) == 2;
  const int bt = kWide ? 20 * 257 : 20;
  const int max_no = c.flat ? 730 : 2775;
  Sample* samples = image->data();
  switch (c.operation) {
    case Operation::kEdges:
      if constexpr (kWide)
        return drovel_edges_u16(samples, kX, kY, c.flat, bt, max_no, c.thin, c.drawing_mode,
                                threads, progress, listener);
      else
        return drovel_edges_u8(samples, kX, kY, c.flat, bt, max_no, c.thin, c.drawing_mode, threads,
                               progress, listener);
    case Operation::kMask:
      if constexpr (kWide)
        return drovel_edge_mask_u16(samples, kX, kY, c.flat, bt, max_no, c.thin, threads,
                                    mask->data(), progress, listener);
      else
        return drovel_edge_mask_u8(samples, kX, kY, c.flat, bt, max_no, c.thin, threads,
                                   mask->data(), progress, listener);
    case Operation::kStrength:
      if constexpr (kWide)
        return drovel_edge_strength_u16(samples, kX, kY, c.flat, bt, max_no, threads, progress,
                                        listener);
      else
        return drovel_edge_strength_u8(samples, kX, kY, c.flat, bt, max_no, threads, progress,
                                       listener);
  }
  return DROVEL_INTERNAL_ERROR;
}

template <class Sample>
std::vector<Sample> input_image();

template <>
Bytes input_image<unsigned char>() {
  return test::blocky_image(kX, kY, 1, 11, 20);
}

template <>
std::vector<unsigned short> input_image<unsigned short>() {
  const Bytes bytes = input_image<unsigned char>();
  std::vector<unsigned short> wide(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    wide[i] = static_cast<unsigned short>(bytes[i] * 257 + (i % 7) * 11);
  return wide;
}

class EdgeStop : public testing::Test {
 protected:
  // A poll after every unit of work, so that where they come does not
  // depend on the machine's speed.
  void SetUp() override { drovel::set_stop_poll_interval(0); }
  void TearDown() override { drovel::set_stop_poll_interval(10000); }

  template <class Sample>
  void stop_everywhere() {
    const std::vector<Sample> input = input_image<Sample>();
    const Bytes fresh_mask(input.size(), kMaskFill);
    for (const Case& c : kCases) {
      for (const int threads : {1, 2, 3, 0}) {
        const auto where = testing::Message()
                           << c.name << ", " << 8 * sizeof(Sample) << " bits, threads " << threads;
        // Without a callback, and with one that never stops: the same bytes.
        std::vector<Sample> want = input;
        Bytes want_mask = fresh_mask;
        ASSERT_EQ(call(c, &want, &want_mask, threads, nullptr), DROVEL_OK) << where;
        ASSERT_FALSE(c.operation == Operation::kMask ? want_mask == fresh_mask : want == input)
            << where << ": the call wrote nothing";
        Listener all;
        std::vector<Sample> got = input;
        Bytes got_mask = fresh_mask;
        ASSERT_EQ(call(c, &got, &got_mask, threads, &all), DROVEL_OK) << where;
        EXPECT_EQ(got, want) << where;
        EXPECT_EQ(got_mask, want_mask) << where;
        EXPECT_EQ(all.reports, 1) << where;
        EXPECT_FALSE(all.asked_elsewhere) << where;
        // One thread polls at the same places every time; on more, the
        // calling thread runs a share of the units that varies, but the
        // poll before the output is written always comes.
        if (threads == 1) {
          EXPECT_GT(all.polls, 6) << where << ": not polled between bands of rows";
        } else {
          ASSERT_GE(all.polls, 1) << where;
        }
        for (const int at : {1, std::max(1, all.polls / 2), all.polls}) {
          Listener stopping;
          stopping.stop_at = at;
          std::vector<Sample> image = input;
          Bytes mask = fresh_mask;
          const drovel_status status = call(c, &image, &mask, threads, &stopping);
          const auto also = testing::Message()
                            << where << ", stop at poll " << at << " of " << all.polls;
          EXPECT_FALSE(stopping.asked_after_stop) << also;
          EXPECT_FALSE(stopping.asked_elsewhere) << also;
          if (status == DROVEL_OK && threads != 1 && at > 1) {
            // This run's caller polled fewer times than the counted run's.
            EXPECT_LT(stopping.polls, at) << also;
            EXPECT_EQ(image, want) << also;
            EXPECT_EQ(mask, want_mask) << also;
            continue;
          }
          EXPECT_EQ(status, DROVEL_STOPPED) << also;
          EXPECT_EQ(stopping.polls, at) << also;
          EXPECT_EQ(image, input) << also;
          EXPECT_EQ(mask, fresh_mask) << also;
        }
      }
    }
  }
};

TEST_F(EdgeStop, AStopAtAnyPollLeavesTheImageAsItWas8) { stop_everywhere<unsigned char>(); }

TEST_F(EdgeStop, AStopAtAnyPollLeavesTheImageAsItWas16) { stop_everywhere<unsigned short>(); }

}  // namespace
