// Loudness, true peak and the limiter, checked against an independent meter (libebur128), and
// the loudness passes' choice of gain.
#include <gtest/gtest.h>

#include <optional>

#ifdef WD_HAVE_EBUR128
#include <ebur128.h>
#endif

#include "fenn-engine/sound/audio_thread.h"
#include "fenn-engine/sound/limiter.h"
#include "fenn-engine/sound/loudness.h"
#include "fenn-engine/sound/loudness_pass.h"
#include "fenn-engine/tests/sound/fakes.h"
#include "fenn-engine/tests/sound/signals.h"

namespace fenn {
namespace {

using namespace fenn::test;

double amp_of(double dbfs) { return std::pow(10.0, dbfs / 20); }

LoudnessMeter measure(const std::vector<float>& v, std::size_t block = 4800) {
  LoudnessMeter m;
  for (std::size_t at = 0; at < v.size(); at += 2 * block) m.add_block(v.data() + at, std::min(2 * block, v.size() - at));
  return m;
}

#ifdef WD_HAVE_EBUR128
struct Reference {
  double lufs;
  double true_peak_db;
};
Reference reference(const std::vector<float>& v, bool peak = true) {
  ebur128_state* st = ebur128_init(2, 48000, peak ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I);
  ebur128_add_frames_float(st, v.data(), v.size() / 2);
  double l = 0, p0 = 0, p1 = 0;
  ebur128_loudness_global(st, &l);
  if (peak) {
    ebur128_true_peak(st, 0, &p0);
    ebur128_true_peak(st, 1, &p1);
  }
  ebur128_destroy(&st);
  return {l, 20 * std::log10(std::max(p0, p1))};
}
#endif

// Test signals of the EBU loudness meter tests, made here, with the loudness the standard gives
// them, and a few more that stress the weighting and the channel sum (expected: none).
struct Signal {
  const char* name;
  std::vector<float> samples;
  std::optional<double> expected;
};
std::vector<float> tones(std::initializer_list<std::pair<double, double>> parts) {  // (dBFS, seconds)
  std::vector<float> v;
  for (const auto& [level, seconds] : parts) {
    const auto t = stereo_tone(1000, amp_of(level), static_cast<std::size_t>(seconds * 48000));
    v.insert(v.end(), t.begin(), t.end());
  }
  return v;
}
std::vector<Signal> test_signals() {
  return {
      {"1 kHz at -23 dBFS, 20 s", tones({{-23, 20}}), -23.0},
      {"1 kHz at -33 dBFS, 20 s", tones({{-33, 20}}), -33.0},
      {"-36 / -23 / -36 dBFS, 10 s / 60 s / 10 s (relative gate)", tones({{-36, 10}, {-23, 60}, {-36, 10}}), -23.0},
      {"-72 / -36 / -23 / -36 / -72 dBFS (both gates)", tones({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}),
       -23.0},
      {"-26 / -20 / -26 dBFS, 20 s / 20.1 s / 20 s", tones({{-26, 20}, {-20, 20.1}, {-26, 20}}), -23.0},
      {"100 Hz at -20 dBFS (low end of the weighting)", stereo_tone(100, amp_of(-20), 10 * 48000), std::nullopt},
      {"10 kHz at -20 dBFS (high shelf of the weighting)", stereo_tone(10000, amp_of(-20), 10 * 48000), std::nullopt},
      {"white noise at -25 dBFS rms", stereo_noise(amp_of(-25), 10 * 48000), std::nullopt},
      {"left only, 1 kHz at -20 dBFS",
       [] {
         auto v = stereo_tone(1000, amp_of(-20), 10 * 48000);
         for (std::size_t i = 1; i < v.size(); i += 2) v[i] = 0;
         return v;
       }(),
       std::nullopt},
  };
}

TEST(Loudness, MatchesTheStandardsValuesAndAnIndependentMeter) {
  for (const auto& s : test_signals()) {
    SCOPED_TRACE(s.name);
    const auto m = measure(s.samples, 1777);
    const auto got = integrated_loudness(m);
    ASSERT_TRUE(got.has_value());
    if (s.expected) {
      EXPECT_NEAR(*got, *s.expected, 0.1);
    }
#ifdef WD_HAVE_EBUR128
    // The long tone sequences only for loudness: their peaks are plain 1 kHz crests.
    const auto ref = reference(s.samples, !s.expected);
    EXPECT_NEAR(*got, ref.lufs, 0.1);
    if (!s.expected) {
      EXPECT_NEAR(true_peak_db(m), ref.true_peak_db, 0.3);
    }
#endif
  }
}

TEST(Loudness, KnownValuesAndNoMeasure) {
  // Fewer than four sub-blocks (0.4 s), silence, and sound under -70 LUFS have no loudness.
  EXPECT_FALSE(integrated_loudness(measure(stereo_tone(1000, 0.5, 4800 * 3 + 4799))));
  EXPECT_TRUE(integrated_loudness(measure(stereo_tone(1000, 0.5, 4800 * 4))));
  EXPECT_FALSE(integrated_loudness(measure(std::vector<float>(2 * 48000, 0.0f))));
  EXPECT_FALSE(integrated_loudness(measure(stereo_tone(1000, amp_of(-75), 48000))));
  EXPECT_EQ(true_peak_db(measure(std::vector<float>(2 * 48000, 0.0f))), -INFINITY);
}

// A steady tone at half scale, faded in and out over 0.1 s so that no edge overshoots.
std::vector<float> steady_tone(double hz, double phase_deg) {
  auto v = stereo_tone(hz, 0.5, 48000, phase_deg * std::numbers::pi / 180);
  for (std::size_t i = 0; i < 4800; ++i) {
    const float f = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / 4800));
    for (std::size_t at : {2 * i, 2 * i + 1, v.size() - 2 - 2 * i, v.size() - 1 - 2 * i}) {
      v[at] *= f;
    }
  }
  return v;
}

TEST(Loudness, TruePeakOfTonesSampledOffTheirCrests) {
  // Tones at a quarter, a sixth and an eighth of the rate whose samples miss the crests: their
  // true peak is -6.02 dBTP while the samples stay as low as -9 dBFS. The standard's 4x filter
  // reads them within its ripple (a true-peak meter may read 0.2 dB over and 0.4 dB under).
  struct Case {
    double hz, phase_deg;
  };
  for (const Case c : {Case{12000, 0}, Case{12000, 45}, Case{8000, 60}, Case{6000, 67.5}, Case{1000, 10}}) {
    SCOPED_TRACE(c.hz);
    SCOPED_TRACE(c.phase_deg);
    const auto v = steady_tone(c.hz, c.phase_deg);
    const double tp = true_peak_db(measure(v));
    EXPECT_LE(tp, db(0.5) + 0.2);
    EXPECT_GE(tp, db(0.5) - 0.4);
    EXPECT_GE(tp, db(peak_abs(v)));
  }
  const auto crests_missed = steady_tone(12000, 45);
  EXPECT_NEAR(db(peak_abs(crests_missed)), db(0.5 * std::sqrt(0.5)), 0.01);
  EXPECT_GT(true_peak_db(measure(crests_missed)), db(peak_abs(crests_missed)) + 2.5);
}

TEST(TruePeakFilter, LagsBySixSamples) {
  TruePeakFilter f;
  float first_answer_at = -1;
  for (int i = 0; i < 20; ++i) {
    const float a = true_peak_filter(f, i == 0 ? 1.0f : 0.0f);
    if (i == 6) {
      first_answer_at = a;
      EXPECT_EQ(f.hist[f.index + 6], 1.0f);
    }
  }
  EXPECT_NEAR(first_answer_at, 0.97216796875, 1e-6);  // the centre tap of the first phase
}

// Limits a whole signal through apply_gain_and_limit in uneven blocks plus finish.
std::vector<float> limit(const std::vector<float>& in, float gain) {
  Limiter lim(-1.0);
  lim.gain = gain;
  std::vector<float> out;
  for (std::size_t at = 0; at < in.size(); at += 2 * 3001)
    apply_gain_and_limit(lim, std::vector<float>(in.begin() + at, in.begin() + std::min(in.size(), at + 2 * 3001)), out);
  lim.finish(out);
  lim.finish(out);  // a second finish gives nothing
  return out;
}

TEST(Limiter, NeverPassesTheCeiling) {
  const float ceiling = static_cast<float>(std::pow(10.0, -1.0 / 20));
  struct Case {
    const char* name;
    std::vector<float> in;
    float gain;
    double reference_slack;  // dB the independent meter may read above the ceiling
  };
  // The limiter follows the standard's interpolation filter, and by that filter the output stays
  // at the ceiling. The independent meter interpolates with a filter of its own, which reads up
  // to about 0.2 dB higher on full-band noise and hard steps and up to about 0.35 dB higher on
  // steady tones between a sixth and a third of the rate, where the standard's filter ripples;
  // that much is allowed for its reading.
  const Case cases[] = {
      {"a tone raised 12 dB", stereo_tone(997, 0.5, 48000), 4.0f, 0.0},
      {"a tone with inter-sample peaks raised 6 dB", stereo_tone(12000, 1.0, 48000, std::numbers::pi / 4), 2.0f, 0.05},
      {"a steady 8 kHz tone raised 12 dB", steady_tone(8000, 60), 4.0f, 0.35},
      {"noise raised 12 dB", stereo_noise(0.1, 48000), 4.0f, 0.25},
      {"two tones raised 9 dB", [] {
         auto a = stereo_tone(220, 0.3, 48000), b = stereo_tone(3100, 0.3, 48000);
         for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
         return a;
       }(), 2.8f, 0.05},
      {"samples of 2.0", std::vector<float>(2 * 20000, 2.0f), 1.0f, 0.25},
      {"loud noise", stereo_noise(0.8, 48000), 1.0f, 0.25},
      {"a sudden click", [] {
         std::vector<float> v(2 * 48000, 0.0f);
         v[2 * 20000] = 5.0f, v[2 * 20001] = -5.0f;
         return v;
       }(), 1.0f, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = limit(c.in, c.gain);
    ASSERT_EQ(out.size(), c.in.size());
    EXPECT_LE(peak_abs(out), ceiling);
    // Its own true-peak filter: at the ceiling, give or take the gain's change under the filter.
    EXPECT_LE(true_peak_db(measure(out)), -1.0 + 0.002);
#ifdef WD_HAVE_EBUR128
    EXPECT_LE(reference(out).true_peak_db, -1.0 + c.reference_slack);
#endif
  }
}

TEST(Limiter, DelaysQuietSoundUnchangedAndSilencesBadSamples) {
  auto in = stereo_tone(440, 0.5, 10000);
  in[2 * 5000] = NAN;
  in[2 * 6000 + 1] = INFINITY;
  const auto out = limit(in, 1.0f);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float want = (i == 2 * 5000 || i == 2 * 6000 + 1) ? 0.0f : in[i];
    ASSERT_FLOAT_EQ(out[i], want) << i;
  }
  // Gain before limiting: half of a tone at 0.5.
  const auto half = limit(stereo_tone(440, 0.5, 4800), 0.5f);
  EXPECT_NEAR(peak_abs(half), 0.25, 1e-3);
}

TEST(Limiter, GainFallsBeforeThePeakAndRecoversOver80ms) {
  std::vector<float> in(2 * 48000, 0.1f);
  for (std::size_t i = 24000; i < 24010; ++i) in[2 * i] = in[2 * i + 1] = 1.0f;
  const auto out = limit(in, 1.0f);
  const double g_peak = out[2 * 24000] / 1.0;
  EXPECT_LE(g_peak, 0.891251 + 1e-6);
  EXPECT_NEAR(out[2 * 23700] / 0.1, 1.0, 1e-6);          // untouched before the 240-frame fall
  EXPECT_LT(out[2 * 23900] / 0.1, 0.99);                 // already falling
  EXPECT_GT(out[2 * (24010 + 240 + 3840 * 3)] / 0.1, 0.98);  // back after a few release times
}

// Loudness passes on fake mixes.
struct PassFixture {
  FakeFiles files;
  std::vector<Track> tracks;
  SoundMediaTable media = media_of({"a"});
  LoudnessPassContext ctx(std::uint64_t total, OptStop stop = std::nullopt) {
    LoudnessPassContext c;
    c.make_mixer = [this]() -> Result<Mixer> { return collect_sound_sources(tracks, media, files.opener()); };
    c.total = total;
    c.stop = stop;
    return c;
  }
  explicit PassFixture(std::function<float(std::int64_t)> fn, double seconds = 10) {
    files.files["a.wav"] = {std::move(fn), static_cast<std::int64_t>(seconds * 48000)};
    tracks.push_back(track(TrackKind::Audio, {sound_clip("a", 0, seconds)}));
  }
};

TEST(LoudnessPass, ChoosesTheGain) {
  struct Case {
    const char* what;
    std::function<float(std::int64_t)> fn;
    double target;
    double gain;
    bool second;
    double tol;
  };
  const Case cases[] = {
      {"quiet mix raised at most 24 dB", sine(1000, amp_of(-40)), -14, 24, false, 1e-9},
      {"target under -36 measured against -36", sine(1000, amp_of(-30)), -50, -6, false, 0.02},
      {"target over -5 measured against -5", sine(1000, amp_of(-20)), 0, 15, false, 0.02},
      {"a loud mix is turned down as far as needed", sine(1000, amp_of(-3)), -30, -27, false, 0.02},
      {"silence: gain 0, no second pass", constant(0), -14, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PassFixture f(c.fn);
    auto got = choose_loudness_gain(f.ctx(10 * 48000), c.target);
    ASSERT_TRUE(got.ok());
    EXPECT_NEAR(got->gain_db, c.gain, c.tol);
    EXPECT_EQ(got->second_pass, c.second);
  }
}

TEST(LoudnessPass, GainRules) {
  struct Gain {
    double target, measured, gain;
  };
  for (const Gain g : {Gain{-14, -40, 24}, Gain{-50, -30, -6}, Gain{0, -20, 15}, Gain{-14, -3, -11}, Gain{-23, -23, 0}})
    EXPECT_EQ(loudness_gain(g.target, g.measured), g.gain) << g.target << " " << g.measured;
  EXPECT_FALSE(needs_limited_pass(-7.0, 6.0));  // exactly at the ceiling: no second pass
  EXPECT_TRUE(needs_limited_pass(-6.9, 6.0));
  EXPECT_FALSE(needs_limited_pass(-INFINITY, 24.0));
  struct Correction {
    double gain, target;
    std::optional<double> limited;
    double want;
  };
  for (const Correction c : {Correction{10, -14, -14.5, 10},  // a shortfall of exactly 0.5 LU stands
                             Correction{10, -14, -14.75, 10.75}, Correction{23, -14, -17, 24},
                             Correction{10, -14, -13, 10}, Correction{10, -14, std::nullopt, 10},
                             Correction{10, -50, -37, 11}})  // the target clamped to -36 here too
    EXPECT_EQ(corrected_loudness_gain(c.gain, c.target, c.limited), c.want) << c.gain << " " << c.target;
}

TEST(LoudnessPass, SecondPassThroughTheLimiterMakesUpTheShortfall) {
  // A quiet tone with a loud click every 0.1 s: raising the tone to -12 LUFS pushes the clicks
  // far over -1 dBTP, and the limiter's dips around them cost loudness.
  PassFixture f([](std::int64_t i) {
    return static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 48000)) +
           (i % 4800 == 100 ? 0.5f : 0.0f);
  });
  auto ctx = f.ctx(10 * 48000);
  std::vector<double> reports;
  ctx.progress = [&](double p) { reports.push_back(p); };
  auto got = choose_loudness_gain(ctx, -12);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->measured);
  EXPECT_TRUE(got->second_pass);
  const double first = -12 - *got->measured;
  EXPECT_GT(got->gain_db, first + 0.5);
  EXPECT_LE(got->gain_db, 24.0);
  for (double p : reports) EXPECT_LE(p, 1.0);
  // The final render at that gain comes close to the target under the ceiling.
  auto m = ctx.make_mixer();
  ASSERT_TRUE(m.ok());
  m->soft_clip = false;
  auto lim = make_final_limiter(got->gain_db);
  std::vector<float> out;
  for (int b = 0; b < 100; ++b) {
    std::vector<float> block;
    ASSERT_TRUE(mix_block(*m, 4800, block).ok());
    apply_gain_and_limit(lim, block, out);
  }
  lim.finish(out);
  EXPECT_LE(peak_abs(out), 0.891251);
  // One correction only: heavy limiting still leaves the mix a little short, but nearer.
  auto at_first = loudness_pass(ctx, UseLimiter::Yes, first, 0.5);
  ASSERT_TRUE(at_first.ok());
  const double final_lufs = *integrated_loudness(measure(out));
  EXPECT_GT(final_lufs, *integrated_loudness(*at_first) + 0.4);
  EXPECT_LT(final_lufs, -12 + 0.1);
}

TEST(LoudnessPass, TheExportsSoundMeetsTheTargetByAnIndependentMeter) {
#ifndef WD_HAVE_EBUR128
  GTEST_SKIP() << "libebur128 not installed";
#else
  // EBU tone sequences as a clip's file, and a tone with clicks that needs the limiter; each is
  // brought to -16 LUFS as an export does it (passes, then the final render with the limiter).
  auto sequence = [](std::vector<std::pair<double, double>> parts) {  // (dBFS, seconds)
    return [parts](std::int64_t i) {
      double t = double(i) / 48000, level = -200;
      for (const auto& [l, d] : parts) {
        if (t < d) {
          level = l;
          break;
        }
        t -= d;
      }
      return static_cast<float>(amp_of(level) * std::sin(2 * std::numbers::pi * 1000 * double(i) / 48000));
    };
  };
  struct Case {
    const char* name;
    std::function<float(std::int64_t)> fn;
    double seconds;
    bool limited;
  };
  const Case cases[] = {
      {"1 kHz at -23 dBFS", sequence({{-23, 20}}), 20, false},
      {"-26 / -20 / -26 dBFS", sequence({{-26, 20}, {-20, 20.1}, {-26, 20}}), 60.1, false},
      {"a tone with clicks", [](std::int64_t i) {
         return static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000)) +
                (i % 9600 == 50 ? 0.9f : 0.0f);
       }, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f(c.fn, c.seconds);
    const auto total = static_cast<std::uint64_t>(c.seconds * 48000);
    auto ctx = f.ctx(total);
    auto choice = choose_loudness_gain(ctx, -16);
    ASSERT_TRUE(choice.ok());
    EXPECT_EQ(choice->second_pass, c.limited);
    std::vector<float> out;
    ASSERT_TRUE(audio_thread([&](std::vector<float>&& b) { out.insert(out.end(), b.begin(), b.end()); return true; },
                             [&] {
                               auto m = ctx.make_mixer();
                               m->soft_clip = false;
                               return m;
                             }(),
                             make_final_limiter(choice->gain_db), total, std::nullopt)
                    .ok());
    ASSERT_EQ(out.size(), 2 * total);
    const auto ref = reference(out);
    // After the limited pass a shortfall of up to 0.5 LU stands.
    if (c.limited) {
      EXPECT_LE(ref.lufs, -16 + 0.1);
      EXPECT_GE(ref.lufs, -16 - 0.5 - 0.1);
    } else {
      EXPECT_NEAR(ref.lufs, -16, 0.1);
    }
    EXPECT_LE(ref.true_peak_db, -1.0 + 0.05);
    EXPECT_LE(peak_abs(out), 0.891251);
  }
#endif
}

TEST(LoudnessPass, StopsAndPassesErrorsOn) {
  StopFlag stop;
  stop.set();
  PassFixture f(sine(440, 0.1));
  auto r = loudness_pass(f.ctx(48000, stop), UseLimiter::No, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(EngineError::Kind::Stopped));
  f.files.fail = true;
  auto e = choose_loudness_gain(f.ctx(48000), -14);
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().is(EngineError::Kind::CantRead));
}

TEST(LoudnessPass, SoundFramesOfAPlan) {
  EXPECT_EQ(sound_total_frames(30, 30), 48000u);
  EXPECT_EQ(sound_total_frames(1001, 29.97), 1603203u);
  EXPECT_EQ(sound_total_frames(0, 30), 0u);
  EXPECT_EQ(sound_total_frames(10, 0), 0u);
  EXPECT_EQ(sound_total_frames(10, NAN), 0u);
  EXPECT_EQ(sound_total_frames(std::numeric_limits<std::uint64_t>::max(), 1e-300),
            std::uint64_t(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace fenn
