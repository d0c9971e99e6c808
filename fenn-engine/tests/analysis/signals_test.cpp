// Beats, silences and waveform peaks on signals made here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "fenn-engine/analysis/beats.h"
#include "fenn-engine/analysis/silence.h"
#include "fenn-engine/analysis/waveform.h"

namespace fenn {
namespace {

// Mono clicks: a 5 ms decaying 2 kHz burst every 60 / bpm seconds, starting at `first_s`.
std::vector<float> click_track(double bpm, double seconds, double first_s = 0.25) {
  std::vector<float> y(static_cast<std::size_t>(seconds * 48000), 0.0f);
  for (double t = first_s; t < seconds; t += 60.0 / bpm) {
    const auto at = static_cast<std::size_t>(std::llround(t * 48000));
    for (std::size_t k = 0; k < 240 && at + k < y.size(); ++k) {
      y[at + k] += float(0.8 * std::exp(-double(k) / 60.0) * std::sin(2 * std::numbers::pi * 2000 * double(k) / 48000));
    }
  }
  return y;
}

TEST(Beats, ClickTracksGiveTheirTempoAndEvenlySpacedBeats) {
  struct Case {
    double bpm;
    double spacing_s;
  };
  for (const Case c : {Case{120, 0.5}, Case{90, 60.0 / 90}}) {
    SCOPED_TRACE(c.bpm);
    const BeatsResult r = analyse_beats(click_track(c.bpm, 20));
    ASSERT_GE(r.beats.size(), 20u);
    EXPECT_NEAR(r.bpm, c.bpm, 1.0);
    for (std::size_t i = 1; i < r.beats.size(); ++i) {
      EXPECT_NEAR(r.beats[i] - r.beats[i - 1], c.spacing_s, 0.0101) << "beat " << i;
    }
    // Each beat lies on a click (within one 10 ms step).
    for (double b : r.beats) {
      const double phase = std::fmod(b - 0.25 + 1e-9, c.spacing_s);
      EXPECT_LT(std::min(phase, c.spacing_s - phase), 0.0101) << b;
    }
  }
}

TEST(Beats, ShortOrSilentSoundHasNoBeats) {
  EXPECT_TRUE(analyse_beats(click_track(120, 2.9)).beats.empty());
  const BeatsResult silent = analyse_beats(std::vector<float>(48000 * 10, 0.0f));
  EXPECT_TRUE(silent.beats.empty());
  EXPECT_EQ(silent.bpm, 0);
  EXPECT_TRUE(analyse_beats({}).beats.empty());
}

// Stereo sound: loud noise-like tone everywhere except the quiet spans given in seconds.
std::vector<float> with_pauses(double seconds, std::vector<std::pair<double, double>> pauses) {
  const std::size_t frames = static_cast<std::size_t>(std::llround(seconds * 48000));
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / 48000;
    bool quiet = false;
    for (auto [a, b] : pauses) quiet = quiet || (t >= a && t < b);
    const float v = quiet ? 0.001f : float(0.3 * std::sin(2 * std::numbers::pi * 220 * t));
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  return s;
}

std::vector<Span> silences_of(const std::vector<float>& s, SilenceParams p = {}) {
  SilenceFinder f(p);
  // Feed in uneven chunks so window bookkeeping crosses chunk borders.
  std::size_t at = 0, chunk = 1234;
  while (at < s.size()) {
    const std::size_t n = std::min(chunk, s.size() - at);
    f.add(std::span<const float>(s).subspan(at, n));
    at += n;
    chunk = (chunk * 7 % 9001) / 2 * 2 + 2;  // whole frames
  }
  return f.finish();
}

TEST(Silences, SpansFollowTheThresholdLengthAndPad) {
  struct Case {
    const char* name;
    double seconds;
    std::vector<std::pair<double, double>> pauses;
    std::vector<Span> expected;
  };
  const std::vector<Case> cases = {
      {"middle pause", 10, {{2.0, 3.0}}, {{2.1, 2.9}}},
      {"quiet start", 10, {{0.0, 1.0}}, {{0.0, 0.9}}},
      {"quiet end", 10, {{9.0, 10.0}}, {{9.1, 10.0}}},
      {"too short", 10, {{2.0, 2.49}}, {}},
      {"exactly the shortest", 10, {{2.0, 2.5}}, {{2.1, 2.4}}},
      {"all silent", 3, {{0.0, 3.0}}, {{0.0, 3.0}}},
      {"no pause", 3, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spans = silences_of(with_pauses(c.seconds, c.pauses));
    ASSERT_EQ(spans.size(), c.expected.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_NEAR(spans[i].first, c.expected[i].first, 1e-9);
      EXPECT_NEAR(spans[i].second, c.expected[i].second, 1e-9);
    }
  }
}

TEST(Silences, WidePadSwallowsShortPauseAndNanIsLoud) {
  EXPECT_TRUE(silences_of(with_pauses(10, {{2.0, 2.5}}), {-40, 0.5, 0.3}).empty());
  // NaN windows count as loud, not quiet.
  std::vector<float> nan(48000 * 2, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(silences_of(nan).empty());
}

std::vector<std::uint8_t> peaks_of(std::uint32_t rate, std::size_t frames, float value) {
  WaveformPeaks w(rate);
  std::vector<float> s(frames * 2, value);
  w.add(s);
  return w.finish();
}

TEST(Waveform, WindowCountsFollowTheRate) {
  EXPECT_EQ(peaks_of(50, 48000, 0.1f).size(), 50u);
  EXPECT_EQ(peaks_of(50, 48001, 0.1f).size(), 51u);
  EXPECT_EQ(peaks_of(0, 96000, 0.1f).size(), 2u);
  EXPECT_EQ(peaks_of(96000, 100, 0.1f).size(), 100u);
  EXPECT_TRUE(peaks_of(50, 0, 0.1f).empty());
}

TEST(Waveform, SevenPerSecondClosesAtTheCeilingOfEachBoundary) {
  // d = 6857.14...: the first byte closes at frame 6858, the second at 13715.
  WaveformPeaks w(7);
  std::vector<float> s(2 * 13715, 0.0f);
  s[2 * 6857] = 0.5f;   // frame 6858: still in the first window
  s[2 * 6858] = 1.0f;   // frame 6859: the second window
  s[2 * 13715 - 2] = 0.2f;  // frame 13715, last of the second window
  w.add(s);
  // No frame follows the second window, so no third byte.
  const auto bytes = w.finish();
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 128);
  EXPECT_EQ(bytes[1], 255);
}

TEST(Waveform, ValuesAreScaledClampedAndNanSafe) {
  EXPECT_EQ(peaks_of(50, 960, 1.5f)[0], 255);
  EXPECT_EQ(peaks_of(50, 960, -1.5f)[0], 255);
  EXPECT_EQ(peaks_of(50, 960, 0.5f)[0], 128);
  EXPECT_EQ(peaks_of(50, 960, 0.0f)[0], 0);
  EXPECT_EQ(peaks_of(50, 960, std::numeric_limits<float>::quiet_NaN())[0], 0);
}

}  // namespace
}  // namespace fenn
