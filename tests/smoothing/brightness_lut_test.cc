// The brightness similarity table against its worked values.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

// Both ends count, so entries(lut, 0, 43) holds 44 values.
std::vector<int> entries(const test::Lut& lut, int from, int to) {
  std::vector<int> v;
  for (int d = from; d <= to; ++d) v.push_back(lut[d]);
  return v;
}

TEST(BrightnessLut, SquareFormBt20) {
  test::Lut lut(20, 2);
  // Each value is 100 exp(-(d/20)^2) cut down to a whole number: d = 20 gives 36.8 and so 36, d =
  // 42 gives 1.2 and so 1, and d = 43 gives 0.98, the first 0.
  const std::vector<int> expected = {100, 99, 99, 97, 96, 93, 91, 88, 85, 81, 77, 73, 69, 65, 61,
                                     56,  52, 48, 44, 40, 36, 33, 29, 26, 23, 20, 18, 16, 14, 12,
                                     10,  9,  7,  6,  5,  4,  3,  3,  2,  2,  1,  1,  1,  0};
  EXPECT_EQ(entries(lut, 0, 43), expected);
  for (int d = 43; d <= 256; ++d) EXPECT_EQ(lut[d], 0) << d;
}

TEST(BrightnessLut, SixthPowerFormBt20RoundsToSinglePrecision) {
  test::Lut lut(20, 6);
  // At d = 1 the value 100 exp(-(1/20)^6) is about 99.9999984, whose nearest float is 100; at d =
  // 2 it is 99.9999, which a float can tell from 100, so it is cut to 99.
  std::vector<int> expected = {100, 100};
  for (int d = 2; d <= 9; ++d) expected.push_back(99);
  for (int v : {98, 97, 95, 92, 88, 83, 76, 68, 58, 47, 36, 26, 17, 9, 5, 2, 0})
    expected.push_back(v);
  EXPECT_EQ(entries(lut, 0, 26), expected);  // d = 1 is 100 only through single rounding
  for (int d = 26; d <= 256; ++d) EXPECT_EQ(lut[d], 0) << d;
}

TEST(BrightnessLut, SymmetricAndNeverGrowing) {
  for (int form : {2, 6})
    for (int bt : {1, 2, 7, 20, 33, 100, 255}) {
      test::Lut lut(bt, form);
      EXPECT_EQ(lut[0], 100);
      for (int d = 1; d <= 256; ++d) {
        EXPECT_EQ(lut[d], lut[-d]) << bt << " " << d;
        // Equality must be allowed: the cut to whole numbers makes plateaus, such as 99 at d = 1
        // and d = 2 for bt 20 in the square form.
        EXPECT_LE(lut[d], lut[d - 1]) << bt << " " << d;
      }
    }
}

// Every entry as the literal formula gives it, also where the table stops
// forming the exponential early and where it never does (large bt).
TEST(BrightnessLut, EveryEntryAsTheFormulaGivesIt) {
  for (int form : {2, 6})
    for (int bt : {-40, -3, 1, 2, 5, 20, 37, 100, 255, 1000, 100000}) {
      const test::Lut lut(bt, form);
      const std::vector<std::uint8_t> want = oracle::brightness_table(bt, form);
      // The oracle's vector starts at d = -256, hence the shift; the Lut is indexed by d itself.
      for (int d = -256; d <= 256; ++d)
        ASSERT_EQ(lut[d], want[d + 256]) << "bt " << bt << " form " << form << " d " << d;
    }
}

struct SmallThreshold {
  int bt, form;
  std::vector<int> head;  // entries from d = 0; zero beyond
};

TEST(BrightnessLut, SmallThresholds) {
  // For bt 1 the square form gives 100 exp(-1), exp(-4) and exp(-9) at d = 1, 2 and 3, cut to 36,
  // 1 and 0.
  const SmallThreshold cases[] = {
      {1, 2, {100, 36, 1}}, {1, 6, {100, 36}}, {2, 2, {100, 77, 36, 10, 1}}, {2, 6, {100, 98, 36}}};
  for (const auto& c : cases) {
    test::Lut lut(c.bt, c.form);
    for (int d = 0; d <= 256; ++d) {
      const int want = d < static_cast<int>(c.head.size()) ? c.head[d] : 0;
      EXPECT_EQ(lut[d], want) << "bt " << c.bt << " form " << c.form << " d " << d;
    }
  }
}

TEST(BrightnessLut, ZeroThresholdIsAllZero) {
  // The entry at d = 0 is 0 too, where the other thresholds here give 100.
  test::Lut lut(0, 2);
  for (int d = -256; d <= 256; ++d) EXPECT_EQ(lut[d], 0) << d;
}

TEST(BrightnessLut, NegativeThresholdAndOtherFormsGiveTheSquareForm) {
  test::Lut reference(20, 2);
  // Both powers are even, so the sign of bt drops out.
  test::Lut negative(-20, 2);
  for (int d = -256; d <= 256; ++d) EXPECT_EQ(negative[d], reference[d]) << d;
  test::Lut negative_sixth(-20, 6), sixth(20, 6);
  for (int d = -256; d <= 256; ++d) EXPECT_EQ(negative_sixth[d], sixth[d]) << d;
  // The form is not taken by magnitude: -6 gives the square form, not the sixth power.
  for (int form : {0, 7, -6}) {
    test::Lut other(20, form);
    for (int d = -256; d <= 256; ++d) EXPECT_EQ(other[d], reference[d]) << form << " " << d;
  }
}

}  // namespace
