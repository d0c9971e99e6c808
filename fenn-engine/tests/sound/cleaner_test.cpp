// The voice cleaner: its blocks, one-frame alignment, dry/wet mix and counts, and the
// platform's suppressor measured (its delay, and noise taken off synthetic speech).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fenn-engine/sound/cleaner.h"
#include "fenn-engine/sound/clip_chain.h"
#include "fenn-engine/tests/sound/signals.h"
#include "wd-core/log.h"
#include "wd-core/testing/temp_dir.h"

namespace fenn {
namespace {

using namespace fenn::test;
using wd::test::TempDir;

// A suppressor that answers silence one frame late: the wet sound is nothing.
class Silent final : public Suppressor {
 public:
  bool process(const float*, float* out) override {
    std::fill(out, out + kSuppressorFrame, 0.0f);
    return true;
  }
};

// A suppressor that fails on every other frame, passing that frame on as it came, one frame late.
class Flaky final : public Suppressor {
 public:
  bool process(const float* in, float* out) override {
    const bool ok = ++frames_ % 2 == 0;
    std::copy(held_, held_ + kSuppressorFrame, out);
    std::copy(in, in + kSuppressorFrame, held_);
    return ok;
  }

 private:
  float held_[kSuppressorFrame] = {};
  int frames_ = 0;
};

std::vector<float> counter(std::size_t frames) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) v[2 * i] = float(i + 1) / 4096, v[2 * i + 1] = -float(i + 1) / 4096;
  return v;
}

std::vector<float> run_chain(ClipChain& c, const std::vector<float>& in, std::size_t chunk) {
  std::vector<float> out;
  for (std::size_t at = 0; at < in.size(); at += 2 * chunk)
    EXPECT_TRUE(c.process(in.data() + at, std::min(2 * chunk, in.size() - at), out).ok());
  EXPECT_TRUE(c.finish(out).ok());
  return out;
}

TEST(Cleaner, OutputLinesUpFrameForFrameAndKeepsItsLength) {
  // With a suppressor that only delays, the cleaned sound is the input itself, whatever the amount.
  for (std::size_t frames : {1000u, 480u, 1u, 4321u}) {
    for (std::size_t chunk : {37u, 480u, 5000u}) {
      auto chain = ClipChain::make(0.7, std::nullopt, std::nullopt, &make_delay_only_suppressor);
      ASSERT_TRUE(chain);
      const auto in = counter(frames);
      const auto out = run_chain(*chain, in, chunk);
      ASSERT_EQ(out, in) << frames << " frames in chunks of " << chunk;
    }
  }
  auto chain = ClipChain::make(1.0, std::nullopt, std::nullopt, &make_delay_only_suppressor);
  std::vector<float> out;
  EXPECT_TRUE(chain->finish(out).ok());
  EXPECT_TRUE(out.empty());  // a finish without input gives nothing
}

TEST(Cleaner, SameSoundHoweverItIsCut) {
  // Small chunks clean one block at a time; large ones clean both channels side by side.
  auto in = stereo_noise(0.05, 30000, 4);
  for (std::size_t i = 0; i < 30000; ++i) in[2 * i + 1] += static_cast<float>(0.3 * std::sin(double(i) / 20));
  std::vector<std::vector<float>> outs;
  for (std::size_t chunk : {37u, 1024u, 9600u, 30000u}) {
    auto chain = ClipChain::make(0.8, std::nullopt, std::nullopt);
    outs.push_back(run_chain(*chain, in, chunk));
    ASSERT_EQ(outs.back().size(), in.size());
  }
  for (std::size_t k = 1; k < outs.size(); ++k) ASSERT_EQ(outs[k], outs[0]) << k;
}

TEST(Cleaner, AmountMixesWetAndDry) {
  struct Case {
    double clean;
    float dry_share;
  };
  for (const Case c : {Case{0.5, 0.5f}, Case{1.0, 0.0f}, Case{3.0, 0.0f}, Case{0.25, 0.75f}}) {
    auto chain = ClipChain::make(c.clean, std::nullopt, std::nullopt, [] { return std::make_unique<Silent>(); });
    ASSERT_TRUE(chain);
    const auto in = counter(2000);
    const auto out = run_chain(*chain, in, 700);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out[i], in[i] * c.dry_share) << c.clean;
  }
  EXPECT_FALSE(ClipChain::make(0, std::nullopt, std::nullopt).has_value());
  EXPECT_FALSE(ClipChain::make(std::nan(""), std::nullopt, std::nullopt).has_value());
  EXPECT_FALSE(ClipChain::make(0, EqParams{}, std::nullopt).has_value());  // a flat EQ is no stage
}

// Log lines that hold `text`.
std::size_t log_lines_with(std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : wd::log_snapshot()) n += line.find(text) != std::string::npos;
  return n;
}

TEST(Cleaner, ASuppressorThatCantStartIsLoggedOnce) {
  // No suppressor to be had: the sound goes through dry, and the log says so once, however many
  // clips and passes clean.
  for (int clip = 0; clip < 3; ++clip) {
    auto chain = ClipChain::make(1.0, std::nullopt, std::nullopt, [] { return std::unique_ptr<Suppressor>(); });
    ASSERT_TRUE(chain);
    const auto in = counter(3000);
    EXPECT_EQ(run_chain(*chain, in, 512), in);
  }
  EXPECT_EQ(log_lines_with("\"Clean up voice\" can't start"), 1u);
  // Blocks that fail: said once too, from whichever thread cleans them.
  for (int clip = 0; clip < 3; ++clip) {
    auto chain = ClipChain::make(1.0, std::nullopt, std::nullopt, [] { return std::make_unique<Flaky>(); });
    const auto in = counter(30000);
    EXPECT_EQ(run_chain(*chain, in, 9600), in);
  }
  EXPECT_EQ(log_lines_with("\"Clean up voice\" failed"), 1u);
}

// Lag (in samples) at which b best matches a, by normalised cross-correlation.
int best_lag(const std::vector<float>& a, const std::vector<float>& b, int most, std::size_t from, std::size_t to) {
  int best = 0;
  double bv = -1e300;
  for (int lag = 0; lag <= most; ++lag) {
    double c = 0, e = 0;
    for (std::size_t i = from; i < to; ++i) {
      c += double(a[i]) * b[i + lag];
      e += double(b[i + lag]) * b[i + lag];
    }
    const double v = c / std::sqrt(e + 1e-12);
    if (v > bv) bv = v, best = lag;
  }
  return best;
}

TEST(Suppressor, PlatformSuppressorDelaysByExactlyOneFrame) {
  // Bursts of loud noise over faint noise: the suppressor lets the bursts through.
  auto sup = make_speech_suppressor();
  ASSERT_TRUE(sup) << "the platform's suppressor did not start";
  const std::size_t n = 480 * 400;
  const auto noise = stereo_noise(1.0, n, 11);
  std::vector<float> in(n), out(n);
  for (std::size_t i = 0; i < n; ++i) in[i] = noise[2 * i] * ((i / 7200) % 2 ? 6000.0f : 100.0f);
  for (std::size_t b = 0; b < n / 480; ++b) sup->process(in.data() + 480 * b, out.data() + 480 * b);
  EXPECT_EQ(best_lag(in, out, 1200, 48000, n - 2000), 480);
}

// Runs a command; true when it exits with 0.
bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

TEST(Suppressor, TakesNoiseOffSyntheticSpeech) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const auto raw = dir.path() / "speech.f32";
  const std::string cmd = "espeak-ng -s 150 --stdout 'The quick brown fox jumps over the lazy dog. "
                          "Then it rests for a while, and speaks again.' 2>/dev/null | ffmpeg -v error -f wav -i - "
                          "-ar 48000 -ac 2 -f f32le '" + raw.string() + "'";
  if (!run(cmd)) GTEST_SKIP() << "espeak-ng or ffmpeg missing";
  std::vector<float> s;
  {
    std::ifstream g(raw, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(g.tellg());
    s.resize(bytes / sizeof(float));
    g.seekg(0);
    g.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size() * sizeof(float)));
  }
  ASSERT_GT(s.size(), 2u * 48000);
  // Scale the speech to a peak of 0.5 and add steady noise 30 dB under it.
  const double pk = peak_abs(s);
  for (auto& x : s) x = static_cast<float>(x * 0.5 / pk);
  const std::size_t frames = s.size() / 2;
  const auto noise = stereo_noise(0.5 / 31.6 / 3, frames, 5);
  std::vector<float> noisy(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) noisy[i] = s[i] + noise[i];
  auto chain = ClipChain::make(1.0, std::nullopt, std::nullopt);
  ASSERT_TRUE(chain);
  const auto out = run_chain(*chain, noisy, 1024);
  ASSERT_EQ(out.size(), noisy.size());
  // Past the suppressor's first second (it learns the noise): in the pauses of the speech the
  // noise goes down; where the speech is loud its level stays.
  double quiet_in = 0, quiet_out = 0, loud_s = 0, loud_out = 0;
  std::size_t nq = 0;
  for (std::size_t w = 48000; w + 960 <= frames; w += 960) {
    const double level = rms(s, w, w + 960);
    if (level < 1e-4) {
      quiet_in += rms(noisy, w, w + 960), quiet_out += rms(out, w, w + 960), ++nq;
    } else if (level > 0.05) {
      loud_s += level * level * 960, loud_out += rms(out, w, w + 960) * rms(out, w, w + 960) * 960;
    }
  }
  ASSERT_GT(nq, 10u);
  const double noise_down = db(quiet_in / quiet_out);
  const double speech_change = 10 * std::log10(loud_out / loud_s);
  RecordProperty("noise_down_db", std::to_string(noise_down));
  RecordProperty("speech_change_db", std::to_string(speech_change));
  EXPECT_GT(noise_down, 10.0) << "noise in the pauses down by " << noise_down << " dB";
  EXPECT_NEAR(speech_change, 0.0, 3.0) << "speech level changed by " << speech_change << " dB";
}

}  // namespace
}  // namespace fenn
