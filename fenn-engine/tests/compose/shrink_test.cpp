/*
 * Checks the averaging that makes a picture smaller before it is drawn. shrink_picture decides
 * whether shrinking is worthwhile, picks the output size and averages source pixels with weights
 * like those of span_table. The tests cover that decision, the weights, exact colours,
 * transparency and splitting the work into bands.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fenn-engine/compose/shrink.h"
#include "fixtures.h"

namespace fenn {
namespace {

TEST(Shrink, DecidesAndSizes) {
  const Picture p = test::solid(1000, 1000, 1, 2, 3);
  struct Case {
    double w, h;
    std::optional<std::pair<uint32_t, uint32_t>> want;
  };
  // At 900 x 900 the picture is left as it is, while 860 on one side alone is enough to shrink. A
  // side never grows past the source, so 2000 becomes 1000, and zero, negative or NaN sides become
  // 1 pixel.
  const std::vector<Case> cases = {
      {900, 900, std::nullopt},
      {860, 1000, std::pair{860u, 1000u}},
      {2000, 100, std::pair{1000u, 100u}},
      {100.5, 1000, std::pair{101u, 1000u}},
      {0, 1000, std::pair{1u, 1000u}},
      {-4, 1000, std::pair{1u, 1000u}},
      {NAN, 10, std::pair{1u, 10u}},
  };
  for (const Case& c : cases) {
    const auto got = shrink_picture(p, c.w, c.h, 2);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.w << " x " << c.h;
    if (!got) continue;
    EXPECT_EQ(got->width, c.want->first);
    EXPECT_EQ(got->height, c.want->second);
    EXPECT_EQ(got->stride, 4u * got->width);
    EXPECT_TRUE(got->opaque);
  }
}

// Output pixel i covers the source from i * factor to (i + 1) * factor. At 1.5 the first covers
// pixel 0 and half of pixel 1, so its weights are 1 / 1.5 and 0.5 / 1.5; the weights of a span sum
// to 1.
TEST(Shrink, SpanWeights) {
  const auto third = span_table(3.0, 9, 0, 3);
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[1].first, 3u);
  ASSERT_EQ(third[1].weights.size(), 3u);
  for (float w : third[1].weights) EXPECT_FLOAT_EQ(w, 1.0f / 3);
  const auto half = span_table(1.5, 3, 0, 2);
  EXPECT_EQ(half[0].first, 0u);
  EXPECT_EQ(half[1].first, 1u);
  ASSERT_EQ(half[0].weights.size(), 2u);
  EXPECT_FLOAT_EQ(half[0].weights[0], 2.0f / 3);
  EXPECT_FLOAT_EQ(half[0].weights[1], 1.0f / 3);
  EXPECT_FLOAT_EQ(half[1].weights[0], 1.0f / 3);
  EXPECT_FLOAT_EQ(half[1].weights[1], 2.0f / 3);
  const auto same = span_table(1.0, 4, 0, 4);
  for (const auto& s : same) EXPECT_EQ(s.weights, std::vector<float>{1.0f});
}

// Averaging equal pixels must return them exactly, also at alpha 90 and with spans that cut
// through pixels, so rounding may not drift by even one step.
TEST(Shrink, UniformPictureKeepsItsColourAtAnyFactor) {
  for (uint8_t a : {uint8_t(255), uint8_t(90)}) {
    const Picture p = test::solid(97, 61, 10, 200, 33, a);
    for (auto [w, h] : {std::pair{10.0, 7.0}, {50.3, 61.0}, {1.0, 1.0}, {96.0, 13.0}}) {
      const auto got = shrink_picture(p, w, h, 3);
      ASSERT_TRUE(got);
      for (size_t i = 0; i < got->bytes.size(); i += 4)
        ASSERT_EQ(std::vector<uint8_t>(got->bytes.begin() + i, got->bytes.begin() + i + 4),
                  (std::vector<uint8_t>{10, 200, 33, a}))
            << w << " x " << h;
    }
  }
}

TEST(Shrink, RowsAveragedColumnsKept) {
  // 1000 × 1000 to 1000 × 100: each output row the mean of 10 source rows.
  Picture p = test::solid(1000, 1000, 0, 0, 0);
  for (uint32_t y = 0; y < 1000; ++y)
    for (uint32_t x = 0; x < 1000; ++x) test::px(p, x, y)[0] = uint8_t(y % 10 == 0 ? 100 : 0);
  // One bright pixel among ten rows averages to 250 / 10 = 25, and its neighbour staying 0 shows
  // that columns don't mix.
  test::px(p, 7, 0)[1] = 250;
  const auto got = shrink_picture(p, 2000, 100, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(test::px(*got, 0, 0)[0], 10);
  EXPECT_EQ(test::px(*got, 999, 99)[0], 10);
  EXPECT_EQ(test::px(*got, 7, 0)[1], 25);
  EXPECT_EQ(test::px(*got, 8, 0)[1], 0);
}

TEST(Shrink, TransparencyDoesNotDarken) {
  // Half-transparent red next to fully transparent black: red stays red, alpha halves.
  Picture p = test::solid(2, 1, 0, 0, 0, 0);
  // The bytes are blue, green, red, alpha. Colour is weighted by alpha, so red stays 255 while
  // alpha becomes 128 / 2 = 64.
  std::memcpy(test::px(p, 0, 0), "\x00\x00\xff\x80", 4);
  const auto got = shrink_picture(p, 1, 1, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::vector<uint8_t>(got->bytes.begin(), got->bytes.end()), (std::vector<uint8_t>{0, 0, 255, 64}));
  EXPECT_FALSE(got->opaque);
  // With no alpha to weight by, the colour 9 is lost and the bytes come out as 0.
  const auto clear = shrink_picture(test::solid(8, 8, 9, 9, 9, 0), 2, 2, 1);
  for (uint8_t b : clear->bytes) EXPECT_EQ(b, 0);
}

TEST(Shrink, BandsGiveTheSameBytes) {
  const Picture p = test::noise(300, 211, 8, true);
  const auto one = shrink_picture(p, 77.7, 50, 1);
  // Covers a count of 0 and one far above the 50 output rows.
  for (unsigned t : {0u, 3u, 8u, 200u}) EXPECT_EQ(shrink_picture(p, 77.7, 50, t)->bytes, one->bytes) << t;
}

}  // namespace
}  // namespace fenn
