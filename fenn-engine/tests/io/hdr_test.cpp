// The colour conversion of HDR and BT.2020 video on rows of 16-bit R'G'B', without a decoder.
#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "fenn-engine/io/hdr.h"

namespace fenn {
namespace {

std::array<int, 3> rgb_of(const ColourConverter& c, double r, double g, double b) {
  const std::uint16_t in[3] = {static_cast<std::uint16_t>(std::lround(r * 65535)),
                               static_cast<std::uint16_t>(std::lround(g * 65535)),
                               static_cast<std::uint16_t>(std::lround(b * 65535))};
  std::uint8_t out[4] = {};
  c.convert_row(in, out, 1);
  EXPECT_EQ(out[3], 255);
  return {out[2], out[1], out[0]};
}

TEST(ToneMap, KeepsWhatSdrShowsAndRollsTheHighlightsIntoWhite) {
  // Below the knee (about 88 cd/m2) light is kept as it is; the peak lands on white.
  for (double nits : {0.0, 1.0, 50.0, 87.0}) EXPECT_NEAR(eetf_nits(nits), nits, 1e-6 * (1 + nits)) << nits;
  EXPECT_NEAR(eetf_nits(kHdrPeakNits), kReferenceWhiteNits, 1e-6);
  EXPECT_NEAR(eetf_nits(4000), kReferenceWhiteNits, 1e-6);  // past the peak: white
  double last = -1;
  for (double nits = 0; nits <= kHdrPeakNits; nits += 0.5) {
    const double out = eetf_nits(nits);
    ASSERT_GT(out, last) << nits;  // every level stays apart from the next
    ASSERT_LE(out, kReferenceWhiteNits + 1e-9) << nits;
    last = out;
  }
  EXPECT_NEAR(pq_eotf_nits(pq_inverse_eotf(203)), 203, 1e-9);
  EXPECT_NEAR(hlg_inverse_oetf(0.5), 1.0 / 12, 1e-12);  // the two halves of the curve meet
  EXPECT_NEAR(hlg_inverse_oetf(1.0), 1.0, 1e-6);
}

TEST(ColourConverter, WhiteBlackGreysAndColoursOfEachKind) {
  const ColourConverter hlg({Transfer::Hlg, Primaries::Bt2020});
  const ColourConverter pq({Transfer::Pq, Primaries::Bt2020});
  const ColourConverter sdr({Transfer::Sdr, Primaries::Bt2020});
  EXPECT_FALSE(needs_colour_conversion({}));
  EXPECT_TRUE(needs_colour_conversion({Transfer::Sdr, Primaries::Bt2020}));
  EXPECT_TRUE(needs_colour_conversion({Transfer::Hlg, Primaries::Bt709}));

  using Px = std::array<int, 3>;
  EXPECT_EQ(rgb_of(hlg, 0, 0, 0), (Px{0, 0, 0}));
  EXPECT_EQ(rgb_of(hlg, 1, 1, 1), (Px{255, 255, 255}));  // HLG's peak is white
  const double pq_peak = pq_inverse_eotf(kHdrPeakNits);
  EXPECT_EQ(rgb_of(pq, pq_peak, pq_peak, pq_peak), (Px{255, 255, 255}));
  EXPECT_EQ(rgb_of(pq, 1, 1, 1), (Px{255, 255, 255}));  // 10000 cd/m2, cut at white
  // 203 cd/m2 in PQ sits above the knee: rolled off, but well above the greys under it.
  const double pq_white = pq_inverse_eotf(kReferenceWhiteNits);
  const Px white203 = rgb_of(pq, pq_white, pq_white, pq_white);
  EXPECT_GT(white203[0], 200);
  EXPECT_LT(white203[0], 255);
  EXPECT_EQ(white203[0], white203[2]);
  // Greys in SDR come back as they were; BT.2020's pure red is more than BT.709 can show.
  for (int v : {0, 1, 16, 128, 220, 255}) EXPECT_EQ(rgb_of(sdr, v / 255.0, v / 255.0, v / 255.0), (Px{v, v, v})) << v;
  EXPECT_EQ(rgb_of(sdr, 1, 0, 0), (Px{255, 0, 0}));
  // A bright saturated highlight keeps its hue: red stays above green, green above blue.
  const Px orange = rgb_of(hlg, 0.95, 0.75, 0.5);
  EXPECT_EQ(orange[0], 255);
  EXPECT_GT(orange[0] - orange[1], 20);
  EXPECT_GT(orange[1] - orange[2], 20);
}

}  // namespace
}  // namespace fenn
