// Time stretch, equaliser, compressor and the window maximum, measured on signals.
#include <gtest/gtest.h>

#include <cmath>

#include "fenn-engine/sound/compressor.h"
#include "fenn-engine/sound/eq.h"
#include "fenn-engine/sound/sliding_max.h"
#include "fenn-engine/sound/stretch.h"
#include "fenn-engine/tests/sound/signals.h"

namespace fenn {
namespace {

using namespace fenn::test;

TEST(SlidingMax, MatchesBruteForceOnRandomValues) {
  std::mt19937 g(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (std::size_t w : {1u, 5u, 240u}) {
    SlidingMax m(w);
    std::vector<float> all;
    for (int i = 0; i < 3000; ++i) {
      // Runs of equal values check that ties keep the newer pair.
      const float x = i % 50 < 10 ? 0.25f : u(g);
      all.push_back(x);
      float want = -2;
      for (std::size_t j = all.size() > w ? all.size() - w : 0; j < all.size(); ++j) want = std::max(want, all[j]);
      ASSERT_EQ(m.push(x), want) << "window " << w << " push " << i;
    }
  }
}

// Feeds `input` to a stretch in uneven chunks and finishes it.
std::vector<float> run_stretch(Stretch& s, const std::vector<float>& input) {
  std::vector<float> out;
  std::size_t at = 0, step = 1234;
  while (at < input.size()) {
    const std::size_t n = std::min(2 * step, input.size() - at);
    s.input().insert(s.input().end(), input.begin() + at, input.begin() + at + n);
    s.process(out);
    at += n;
    step = step * 7 % 3001 + 100;
  }
  s.finish(out);
  return out;
}

// The mixer's set-up for a constant speed: the middle of each hop comes from the matching moment.
Stretch constant_stretch(double u, std::uint64_t frames) {
  const double q = (1 - u) * 768 + 360;
  const double p = std::ceil(std::max(q, 0.0));
  return Stretch(u, static_cast<std::size_t>(p), p - q, frames);
}

TEST(Stretch, KeepsPitchAndGivesExactLength) {
  struct Case {
    double speed;
    double hz;
  };
  for (const Case c : {Case{2.0, 440}, Case{0.5, 440}, Case{1.37, 1000}, Case{4.0, 220}, Case{0.25, 660}}) {
    SCOPED_TRACE(c.speed);
    const std::uint64_t frames = 48000;
    auto s = constant_stretch(c.speed, frames);
    const auto in = stereo_tone(c.hz, 0.5, static_cast<std::size_t>(frames * c.speed) + 4000);
    const auto out = run_stretch(s, in);
    ASSERT_EQ(out.size(), 2 * frames);
    EXPECT_NEAR(pitch_hz(out, 2000, 46000), c.hz, c.hz * 0.01);
    // No holes: every 10 ms keeps the tone's level (0.5 / sqrt 2) within 2 dB.
    for (std::size_t w = 2000; w + 480 < 46000; w += 480)
      ASSERT_NEAR(db(rms(out, w, w + 480)), db(0.5 / std::sqrt(2.0)), 2.0) << "window at " << w;
  }
}

TEST(Stretch, UsesTwoSourceFramesPerOutputFrameAtSpeedTwo) {
  // A slow sweep: the output's pitch at its end tells which source moment it came from.
  const std::size_t frames = 24000;
  auto s = constant_stretch(2.0, frames);
  std::vector<float> in(2 * 52000);
  double ph = 0;
  for (std::size_t i = 0; i < 52000; ++i) {
    const double hz = 200 + 0.01 * double(i);  // 200 Hz rising to 720 Hz
    ph += 2 * std::numbers::pi * hz / 48000;
    in[2 * i] = in[2 * i + 1] = static_cast<float>(0.5 * std::sin(ph));
  }
  const auto out = run_stretch(s, in);
  ASSERT_EQ(out.size(), 2 * frames);
  // Output frame 20000 comes from source frame about 40000 (600 Hz).
  EXPECT_NEAR(pitch_hz(out, 19000, 21000), 600, 15);
}

TEST(Stretch, FirstWindowAtMiddleOffsetThenTiesTakeSmallestOffset) {
  // Channel 0 constant (every offset equally alike), channel 1 counts input frames.
  const std::size_t n = 12000;
  std::vector<float> in(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    in[2 * i] = 1.0f;
    in[2 * i + 1] = static_cast<float>(i);
  }
  Stretch s(2.0, 0, 0.0, 3 * kStretchHop);
  s.input() = in;
  std::vector<float> out;
  s.process(out);
  ASSERT_EQ(out.size(), 2 * 3 * kStretchHop);
  for (std::size_t j = 0; j < kStretchHop; ++j) ASSERT_EQ(out[2 * j + 1], float(360 + j)) << j;  // no blend
  // Second window: read position 3072, offset 0; after the 384-frame blend it is the window.
  for (std::size_t j = kStretchOverlap; j < kStretchHop; ++j) ASSERT_EQ(out[2 * (kStretchHop + j) + 1], float(3072 + j));
  // The blend runs from the first window's frames 1536.. into the second window.
  const float a = float(360 + 1536 + 100), b = float(3072 + 100);
  EXPECT_NEAR(out[2 * (kStretchHop + 100) + 1], a + (100.0f / 384) * (b - a), 1e-2);
}

TEST(Stretch, ShortOrMissingInputStillGivesFullLength) {
  auto s = constant_stretch(1.5, 10000);
  const auto out = run_stretch(s, stereo_tone(300, 0.5, 2000));
  ASSERT_EQ(out.size(), 20000u);
  EXPECT_GT(rms(out, 100, 1000), 0.2);
  EXPECT_EQ(rms(out, 5000, 10000), 0.0);
  auto empty = constant_stretch(0.25, 7777);
  std::vector<float> got;
  empty.finish(got);
  ASSERT_EQ(got.size(), 2 * 7777u);
  EXPECT_EQ(peak_abs(got), 0.0);
  // A runaway map (a source frame ever further ahead) still ends.
  Stretch far(8.0, 0, 0.0, 5000, StretchRamp{[](double x) { return x * 1e12; }, 0, 0, 0});
  std::vector<float> o2;
  far.finish(o2);
  EXPECT_EQ(o2.size(), 10000u);
}

// Steady-state gain of the bank at f Hz, measured with a tone.
double measured_gain(const std::vector<BiquadCoefs>& sections, double f) {
  EqBank bank(sections);
  auto v = stereo_tone(f, 0.1, 96000);
  bank.process(v.data(), v.size());
  return rms(v, 48000, 96000) / rms(stereo_tone(f, 0.1, 96000), 48000, 96000);
}

TEST(Eq, ResponseAtChosenFrequencies) {
  const double g6 = std::pow(10.0, 6.0 / 20);
  struct Case {
    const char* what;
    std::vector<BiquadCoefs> sections;
    double f;
    double want;  // linear gain from the filter's defining properties
  };
  const Case cases[] = {
      {"high-pass at its corner: -3.01 dB", {highpass_coefs(200, 1 / std::sqrt(2.0))}, 200, 1 / std::sqrt(2.0)},
      {"high-pass two octaves under: -24 dB", {highpass_coefs(400, 1 / std::sqrt(2.0))}, 100, (1.0 / 16) / std::sqrt(1 + 1.0 / 256)},
      {"high-pass far above: flat", {highpass_coefs(100, 1 / std::sqrt(2.0))}, 5000, 1.0},
      {"peak at its centre: full gain", {peak_coefs(1000, 6, 1)}, 1000, g6},
      {"peak cut at its centre", {peak_coefs(2500, -9, 2)}, 2500, std::pow(10.0, -9.0 / 20)},
      {"peak far away: flat", {peak_coefs(1000, 6, 4)}, 12000, 1.0},
      {"low shelf at its corner: half the gain", {low_shelf_coefs(300, 6)}, 300, std::pow(10.0, 3.0 / 20)},
      {"low shelf deep below: full gain", {low_shelf_coefs(1000, 6)}, 20, g6},
      {"high shelf at its corner: half the gain", {high_shelf_coefs(4000, -8)}, 4000, std::pow(10.0, -4.0 / 20)},
      {"high shelf far above: full gain", {high_shelf_coefs(1000, 6)}, 20000, g6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(db(measured_gain(c.sections, c.f)), db(c.want), 0.05);
    EXPECT_NEAR(db(biquad_gain_at(c.sections[0], c.f)), db(c.want), 0.05);
  }
}

TEST(Eq, DesignRulesAndClamps) {
  EqParams flat;
  EXPECT_TRUE(design_eq(flat).empty());
  EqParams all{80, 120, 3, 1000, -2, 1, 8000, 4};
  EXPECT_EQ(design_eq(all).size(), 4u);
  // Order: high-pass, low shelf, peak, high shelf.
  const auto s = design_eq(all);
  EXPECT_EQ(s[0].b0, highpass_coefs(80, 1 / std::sqrt(2.0)).b0);
  EXPECT_EQ(s[3].b1, high_shelf_coefs(8000, 4).b1);
  EqParams low_cut;
  low_cut.lowCut = 0.5;
  EXPECT_EQ(design_eq(low_cut)[0].a1, highpass_coefs(1, 1 / std::sqrt(2.0)).a1);
  EqParams hi;
  hi.midGain = 3;
  hi.midFreq = 30000;
  hi.midQ = 0;
  EXPECT_EQ(design_eq(hi)[0].a2, peak_coefs(23952, 3, 0.0001).a2);
  EqParams bad;
  bad.lowGain = std::nan("");
  bad.midGain = 4;
  bad.midQ = std::nan("");
  const auto b = design_eq(bad);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].b0, peak_coefs(1000, 4, 0.0001).b0);
}

// The plain form: each section over the whole chunk in turn, each channel, double precision,
// the result stored as f32 after every section.
void reference_eq(const std::vector<BiquadCoefs>& sections, std::vector<float>& v, std::vector<double>& state) {
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const auto& c = sections[k];
    for (int ch = 0; ch < 2; ++ch) {
      double& z1 = state[4 * k + 2 * ch];
      double& z2 = state[4 * k + 2 * ch + 1];
      for (std::size_t i = 0; i < v.size() / 2; ++i) {
        const double x = v[2 * i + ch];
        const double y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        v[2 * i + ch] = static_cast<float>(y);
      }
    }
  }
}

TEST(Eq, BankEqualsThePlainFormBitForBit) {
  const auto sections = design_eq(EqParams{80, 150, 4, 1200, -6, 2, 7000, 3});
  ASSERT_EQ(sections.size(), 4u);
  EqBank bank(sections);
  std::vector<double> state(16, 0.0);
  auto noise = stereo_noise(0.3, 20000, 2);
  for (std::size_t at = 0; at < noise.size(); at += 2 * 777) {
    std::vector<float> a(noise.begin() + at, noise.begin() + std::min(noise.size(), at + 2 * 777));
    std::vector<float> b = a;
    bank.process(a.data(), a.size());
    reference_eq(sections, b, state);
    ASSERT_EQ(a, b) << "chunk at " << at;
  }
}

TEST(Eq, SilenceAfterSoundLeavesNoDenormals) {
  EqBank bank({peak_coefs(100, 12, 10), low_shelf_coefs(50, 10)});
  auto v = stereo_tone(100, 0.5, 4800);
  v.resize(v.size() + 2 * 480000, 0.0f);
  bank.process(v.data(), v.size());
  for (std::size_t i = v.size() - 2000; i < v.size(); ++i) ASSERT_EQ(std::fpclassify(v[i]) == FP_SUBNORMAL, false);
}

// Output level in dB of a steady input at level_db after the compressor has settled.
double compressed_db(const CompParams& p, double level_db) {
  Compressor c(p);
  const float a = static_cast<float>(std::pow(10.0, level_db / 20));
  std::vector<float> v(2 * 48000, a);
  c.process(v.data(), v.size());
  return db(v.back());
}

TEST(Compressor, StaticCurve) {
  struct Case {
    CompParams p;
    double in_db, out_db;
  };
  const Case cases[] = {
      {{-20, 4, 0, 0, 0, 0}, -10, -17.5},     // hard knee, 10 dB over at 4:1
      {{-20, 4, 0, 0, 0, 0}, -25, -25},       // under the threshold
      {{-20, 4, 6, 0, 0, 0}, -20, -20.5625},  // soft knee at the threshold: s k / 8
      {{-20, 4, 6, 0, 0, 0}, -17, -19.25},    // top of the knee meets the straight line
      {{-20, 4, 6, 0, 0, 0}, -23.5, -23.5},   // under the knee
      {{-20, 1, 6, 0, 0, 0}, -3, -3},         // ratio 1 never changes the gain
      {{-20, 0.5, 6, 0, 0, 0}, -3, -3},       // nor does a ratio below 1
      {{-20, 1, 0, 0, 0, 6}, -12, -6},        // makeup alone
      {{-30, 2, 0, 0, 0, 3}, -10, -20 + 3},
  };
  for (const auto& c : cases) EXPECT_NEAR(compressed_db(c.p, c.in_db), c.out_db, 1e-4) << c.in_db;
}

TEST(Compressor, AttackAndReleaseTimeConstants) {
  CompParams p{-20, 4, 0, 0.01, 0.15, 0};  // g = -7.5 dB for a -10 dB input
  Compressor c(p);
  const float loud = static_cast<float>(std::pow(10.0, -10.0 / 20));
  const float quiet = static_cast<float>(std::pow(10.0, -40.0 / 20));
  std::vector<float> v(2 * 48000, loud);
  std::fill(v.begin() + 2 * 24000, v.end(), quiet);
  c.process(v.data(), v.size());
  auto change_at = [&](std::size_t i, float in) { return db(v[2 * i] / in); };
  // One attack time (480 frames) after the loud start: 1 - 1/e of the way down.
  EXPECT_NEAR(change_at(479, loud), -7.5 * (1 - std::exp(-1.0)), 0.02);
  EXPECT_NEAR(change_at(23999, loud), -7.5, 1e-6);
  // The peak holds for the 480-frame window; then one release time (7200 frames) brings 1/e back.
  EXPECT_NEAR(change_at(24000 + 478, quiet), -7.5, 1e-6);
  EXPECT_NEAR(change_at(24000 + 479 + 7199, quiet), -7.5 * std::exp(-1.0), 0.02);
  // Attack 0: the gain drops at once.
  Compressor instant({-20, 4, 0, 0, 0.1, 0});
  std::vector<float> w(2 * 10, loud);
  instant.process(w.data(), w.size());
  EXPECT_NEAR(db(w[0] / loud), -7.5, 1e-6);
}

TEST(Compressor, SilenceAndOddCountAreHarmless) {
  Compressor c({-20, 4, 6, 0.01, 0.1, 2});
  std::vector<float> v(2 * 1000 + 1, 0.0f);
  v.back() = 0.5f;
  c.process(v.data(), v.size());
  EXPECT_EQ(v.back(), 0.5f);
  EXPECT_EQ(c.state_db(), 0.0);
  for (std::size_t i = 0; i + 1 < v.size(); ++i) ASSERT_EQ(v[i], 0.0f);
}

}  // namespace
}  // namespace fenn
