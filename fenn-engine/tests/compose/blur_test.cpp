#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "fenn-engine/compose/blur.h"
#include "fixtures.h"

namespace fenn {
namespace {

struct KernelCase {
  double sigma;
  unsigned halvings;
  std::vector<uint32_t> weights;  // empty: only the radius is checked
  uint32_t radius;
};

TEST(Blur, HalvingsAndKernelsMatchTheTable) {
  const std::vector<KernelCase> cases = {
      {0.35, 0, {1070, 63396, 1070}, 1},
      {1.0, 0, {291, 3539, 15862, 26152, 15862, 3539, 291}, 3},
      {3.0, 0, {}, 8},
      {3.01, 1, {509, 2388, 7201, 13964, 17412, 13964, 7201, 2388, 509}, 4},
      {384, 7, {}, 8},
      {385, 8, {}, 4},
      {1000, 8, {}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigma);
    const unsigned n = blur_halvings(c.sigma);
    EXPECT_EQ(n, c.halvings);
    const BlurKernel k = blur_kernel(c.sigma / double(1u << n));
    EXPECT_EQ(k.radius, c.radius);
    uint32_t sum = 0;
    for (uint32_t i = 0; i <= 2 * k.radius; ++i) sum += k.weights[i];
    EXPECT_EQ(sum, 65536u);
    if (!c.weights.empty()) {
      EXPECT_EQ(std::vector<uint32_t>(k.weights.begin(), k.weights.begin() + 2 * k.radius + 1), c.weights);
    }
  }
  EXPECT_EQ(blur_halvings(6.0), 1u);
  EXPECT_EQ(blur_halvings(6.01), 2u);
  for (double huge : {1000.0, 1e9, double(INFINITY)}) EXPECT_EQ(blur_halvings(huge), 8u) << huge;
  EXPECT_EQ(blur_halvings(std::nan("")), 0u);
  // Past the eighth halving the small picture's sigma grows on (1000 / 256) while the kernel
  // stays at 17 taps: a cut Gaussian of that sigma, even and falling away from the centre.
  const double s = 1000.0 / 256;
  const BlurKernel k = blur_kernel(s);
  ASSERT_EQ(k.radius, 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(k.weights[i], k.weights[16 - i]) << i;
    EXPECT_LT(k.weights[i], k.weights[i + 1]) << i;
  }
  EXPECT_NEAR(double(k.weights[0]) / k.weights[8], std::exp(-64 / (2 * s * s)), 0.001);
}

TEST(Blur, BelowThresholdIsACopy) {
  const WorkPicture p = test::work_noise(7, 5, 1);
  EXPECT_EQ(gaussian_blur_bands(p, 0.34, 4), p);
  EXPECT_EQ(gaussian_blur_bands(p, std::nan(""), 4), p);
  EXPECT_NE(gaussian_blur_bands(p, 0.35, 4), p);
  const WorkPicture empty(0, 3);
  EXPECT_EQ(gaussian_blur_bands(empty, 10, 4), empty);
}

TEST(Blur, AFlatPictureStaysFlatAtEverySigma) {
  for (double sigma : {0.5, 2.0, 3.01, 7.0, 50.0, 400.0, 1000.0}) {
    WorkPicture p(37, 23);
    for (size_t i = 0; i < p.bytes.size(); i += 4) {
      p.bytes[i] = 10;
      p.bytes[i + 1] = 128;
      p.bytes[i + 2] = 255;
      p.bytes[i + 3] = 77;
    }
    EXPECT_EQ(gaussian_blur_bands(p, sigma, 3), p) << sigma;
  }
}

TEST(Blur, KeepsEnergyAndSize) {
  // A bright block in the middle of a black field: the blur spreads it, the total stays
  // (within rounding), with and without halvings, at odd and even sizes.
  for (auto [w, h, half, sigma] :
       {std::tuple{64ull, 64ull, 12ull, 2.0}, {129ull, 97ull, 12ull, 5.0}, {257ull, 255ull, 60ull, 20.0}}) {
    SCOPED_TRACE(sigma);
    WorkPicture p = WorkPicture::zeros(w, h);
    for (uint64_t y = h / 2 - half; y < h / 2 + half; ++y)
      for (uint64_t x = w / 2 - half; x < w / 2 + half; ++x)
        for (int c = 0; c < 4; ++c) p.row(y)[4 * x + uint64_t(c)] = uint8_t(50 + 60 * c);
    const WorkPicture b = gaussian_blur_bands(p, sigma, 2);
    ASSERT_EQ(b.width, w);
    ASSERT_EQ(b.height, h);
    EXPECT_NE(b, p);
    for (int c = 0; c < 4; ++c) {
      double in = 0, out = 0;
      for (size_t i = size_t(c); i < p.bytes.size(); i += 4) {
        in += p.bytes[i];
        out += b.bytes[i];
      }
      EXPECT_NEAR(out / in, 1.0, 0.01) << "channel " << c;
    }
  }
}

TEST(Blur, OnePixelWideAndHighPictures) {
  for (auto [w, h] : {std::pair{1ull, 40ull}, {40ull, 1ull}, {1ull, 1ull}}) {
    const WorkPicture p = test::work_noise(w, h, 3);
    for (double sigma : {1.0, 10.0}) {
      const WorkPicture b = gaussian_blur_bands(p, sigma, 4);
      EXPECT_EQ(b.width, w);
      EXPECT_EQ(b.height, h);
    }
  }
  WorkPicture one(1, 1);
  one.bytes = {1, 2, 3, 4};
  EXPECT_EQ(gaussian_blur_bands(one, 100, 4), one);
}

TEST(Blur, HalvingAndEnlargingOddSizes) {
  // 3 × 3 to 2 × 2: a 2 × 2 mean; the odd last column counts twice, the odd last row too.
  WorkPicture p(3, 3);
  for (uint64_t y = 0; y < 3; ++y)
    for (uint64_t x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) p.row(y)[4 * x + uint64_t(c)] = uint8_t(1 + 10 * x + 50 * y + uint64_t(c));
  WorkPicture half(2, 2);
  halve_pass(p, half, 0, 2);
  // (1 + 11 + 51 + 61 + 2) >> 2, ((21 + 71) × 2 + 2) >> 2, ((101 + 111) × 2 + 2) >> 2, 121.
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(half.row(0)[c], 31 + c);
    EXPECT_EQ(half.row(0)[4 + c], 46 + c);
    EXPECT_EQ(half.row(1)[c], 106 + c);
    EXPECT_EQ(half.row(1)[4 + c], 121 + c);
  }
  // Enlarging 3 columns back to 5 by 2: positions 0, 0.25, 0.75, 1.25, 1.75.
  const auto taps = grow_taps(5, 3, 2.0);
  const std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> want = {
      {0, 1, 0}, {0, 1, 64}, {0, 1, 192}, {1, 2, 64}, {1, 2, 192}};
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(std::tuple(taps[i].lo, taps[i].hi, taps[i].frac), want[i]) << i;
  // Above sigma 3 a 5 × 3 picture halves to 3 × 2 and comes back 5 × 3.
  const WorkPicture b = gaussian_blur_bands(test::work_noise(5, 3, 9), 4, 2);
  EXPECT_EQ(b.width, 5u);
  EXPECT_EQ(b.height, 3u);
}

TEST(Blur, BandsGiveTheSameBytesAsOneBand) {
  // 400 x 300 = 120000 pixels: every pass of sigma 1 runs on bands; sigma 20 halves first.
  const WorkPicture p = test::work_noise(400, 300, 5);
  for (double sigma : {1.0, 20.0}) {
    const WorkPicture one = gaussian_blur_bands(p, sigma, 1);
    for (unsigned t : {0u, 2u, 4u, 7u}) EXPECT_EQ(gaussian_blur_bands(p, sigma, t), one) << sigma << " " << t;
  }
}

TEST(Blur, ASpotSpreadsSymmetrically) {
  WorkPicture p = WorkPicture::zeros(21, 21);
  for (int c = 0; c < 4; ++c) p.row(10)[4 * 10 + c] = 255;
  const WorkPicture b = gaussian_blur_bands(p, 1.0, 1);
  // Centre: 26152² / 2^32 × 255, with the two rounding steps.
  const uint32_t across = (26152u * 255u + 32768u) >> 16;
  EXPECT_EQ(b.row(10)[40], uint8_t((26152u * across + 32768u) >> 16));
  for (int d = 1; d <= 3; ++d) {
    EXPECT_EQ(b.row(10)[4 * (10 + d)], b.row(10)[4 * (10 - d)]);
    EXPECT_EQ(b.row(10 + d)[40], b.row(10 - d)[40]);
    EXPECT_EQ(b.row(10 + d)[40], b.row(10)[4 * (10 + d)]);
  }
  EXPECT_EQ(b.row(10)[4 * 15], 0);
}

TEST(Blur, DoublingALargeSigmaAddsAHalvingNotTaps) {
  // Large blurs cost what small ones do: the kernel of the small picture stays at most 17
  // taps, and each doubling of sigma above 3 halves the picture once more.
  for (double sigma = 3.5; sigma < 2000; sigma *= 2) {
    EXPECT_EQ(blur_halvings(sigma * 2), std::min(blur_halvings(sigma) + 1, 8u)) << sigma;
    EXPECT_LE(blur_kernel(sigma / double(1u << blur_halvings(sigma))).radius, 8u);
  }
  EXPECT_EQ(blur_kernel(1000.0 / 256).radius, 8u);
}

TEST(Blur, EnlargementMatchesThePlainSumsByteForByte) {
  // Output widths around the four-pixel steps and small widths around the sixteen-byte ones, at
  // factors from 2 to 256 (taps near both ends clamp, fractions reach 256); extreme bytes among
  // random ones.
  std::mt19937 rng(3);
  for (uint64_t sw : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 33u})
    for (double f : {2.0, 4.0, 256.0})
      for (uint64_t extra : {0u, 1u, 2u, 3u}) {
        const uint64_t ow = uint64_t(std::max<int64_t>(1, int64_t(double(sw) * f) - int64_t(extra))), sh = 3, oh = 5;
        WorkPicture small(sw, sh);
        for (auto& b : small.bytes) b = rng() % 4 == 0 ? uint8_t(rng() % 2 * 255) : uint8_t(rng());
        const auto cols = grow_taps(ow, sw, f), rows = grow_taps(oh, sh, f);
        WorkPicture got(ow, oh), want(ow, oh);
        grow_pass(small, cols, rows, got, 0, oh);
        for (uint64_t Y = 0; Y < oh; ++Y)
          for (uint64_t X = 0; X < ow; ++X)
            for (uint64_t n = 0; n < 4; ++n) {
              const GrowTap &r = rows[Y], &c = cols[X];
              auto v = [&](uint64_t x) { return small.row(r.lo)[4 * x + n] * (256 - r.frac) + small.row(r.hi)[4 * x + n] * r.frac; };
              want.row(Y)[4 * X + n] = uint8_t((v(c.lo) * (256 - c.frac) + v(c.hi) * c.frac + 32768u) >> 16);
            }
        ASSERT_EQ(got.bytes, want.bytes) << sw << " x" << f << " -> " << ow;
      }
}

TEST(Blur, PoolReusesAFittingBufferAndKeepsFew) {
  WorkPool pool;
  WorkPicture big = pool.take(100, 100);
  const uint8_t* at = big.bytes.data();
  pool.give(std::move(big));
  EXPECT_EQ(big.bytes.capacity(), 0u);
  WorkPicture again = pool.take(90, 100);  // fits, wastes less than half
  EXPECT_EQ(again.bytes.data(), at);
  EXPECT_EQ(again.bytes.size(), 90u * 100 * 4);
  EXPECT_EQ(pool.kept(), 0u);
  pool.give(std::move(again));
  WorkPicture tiny = pool.take(10, 10);  // would waste the big one: a buffer of its own
  EXPECT_NE(tiny.bytes.data(), at);
  EXPECT_EQ(pool.kept(), 1u);
  for (int i = 0; i < 12; ++i) pool.give(WorkPicture(5, 5));
  EXPECT_EQ(pool.kept(), WorkPool::kMostKept);
  WorkPicture back = pool.take(100, 100);  // the smallest went first: the big one is still there
  EXPECT_EQ(back.bytes.data(), at);
}

}  // namespace
}  // namespace fenn
