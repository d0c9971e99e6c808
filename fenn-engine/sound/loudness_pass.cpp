/*
 * Finds the gain that brings a mix to a target loudness by rendering the whole mix once or twice.
 * The first pass measures the plain mix and yields a gain; only if that lifts the peak past the
 * ceiling does a second pass measure the limited mix and correct the gain. Each pass has its own
 * mixer and meter, so only the gain carries over.
 */
#include "fenn-engine/sound/loudness_pass.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "fenn-engine/sound/helper_threads.h"

namespace fenn {

std::uint64_t sound_total_frames(std::uint64_t frames, double fps) {
  if (!(fps > 0)) return 0;  // no rate, no sound (a rate of 0 would otherwise mean forever)
  const std::int64_t t = round_saturating(static_cast<double>(frames) * 48000.0 / fps);
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

Limiter make_final_limiter(double gain_db) {
  Limiter lim(kCeilingDb);
  lim.gain = static_cast<float>(std::pow(10.0, gain_db / 20));
  return lim;
}

Result<LoudnessMeter> loudness_pass(const LoudnessPassContext& ctx, UseLimiter use_limiter, double gain_db,
                                    double progress_base) {
  FENN_TRY_ASSIGN(Mixer mixer, ctx.make_mixer());
  // Soft clipping would bend samples above 0.9 and hide the real peaks from the meter.
  mixer.soft_clip = false;
  std::optional<Limiter> lim;
  if (use_limiter == UseLimiter::Yes) lim = make_final_limiter(gain_db);
  LoudnessMeter meter;
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  // A rendered block is measured (and limited) while the next one is rendered.
  HelperThreads side(1);
  std::vector<float> block, mixed, limited;
  bool have_mixed = false;
  // Reads only mixed while mix_block writes block, so the two tasks share no buffer. In the first
  // round nothing is rendered yet and nothing is measured.
  auto measure = [&](bool finish) {
    if (lim) {
      limited.clear();
      if (have_mixed) apply_gain_and_limit(*lim, mixed, limited);
      if (finish) lim->finish(limited);
      meter.add_block(limited.data(), limited.size());
    } else if (have_mixed) {
      meter.add_block(mixed.data(), mixed.size());
    }
  };
  std::uint64_t pos = 0;
  while (pos < ctx.total) {
    if (stop_requested(ctx.stop)) return EngineError::stopped();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ctx.total - pos, kMixMostBlock));
    Status mixed_ok;
    FENN_TRY(side.run(2, [&](std::size_t task) {
      if (task == 0) mixed_ok = mix_block(mixer, n, block);
      else measure(false);
    }));
    FENN_TRY(mixed_ok);
    std::swap(mixed, block);
    have_mixed = true;
    pos += n;
    const auto now = Clock::now();
    if (ctx.progress && now - last > std::chrono::milliseconds(100)) {
      last = now;
      ctx.progress(progress_base + 0.5 * static_cast<double>(pos) / static_cast<double>(ctx.total));
    }
  }
  // The loop ends with its last block rendered but unmeasured; this call measures it and adds what
  // the limiter's finish delivers.
  measure(true);
  return meter;
}

double loudness_gain(double target_lufs, double measured_lufs) {
  // Target -14 and measured -30 give +16 dB; measured -60 would give +46 and is held at +24.
  return std::min(std::clamp(target_lufs, kTargetLeast, kTargetMost) - measured_lufs, kGainMost);
}

// The negated comparison also sends a NaN sum to the limited pass.
bool needs_limited_pass(double true_peak_db, double gain_db) { return !(true_peak_db + gain_db <= kCeilingDb); }

double corrected_loudness_gain(double gain_db, double target_lufs, std::optional<double> limited) {
  // With target -14 and gain 10, a limited result of -15.2 raises the gain to 11.2, while -14.3
  // leaves it at 10.
  const double shortfall = limited ? std::clamp(target_lufs, kTargetLeast, kTargetMost) - *limited : 0.0;
  return shortfall > kShortfallLeast ? std::min(gain_db + shortfall, kGainMost) : gain_db;
}

Result<LoudnessChoice> choose_loudness_gain(const LoudnessPassContext& ctx, double target_lufs) {
  LoudnessChoice c;
  FENN_TRY_ASSIGN(LoudnessMeter first, loudness_pass(ctx, UseLimiter::No, 0.0, 0.0));
  c.measured = integrated_loudness(first);
  c.true_peak = true_peak_db(first);
  // Without a measurable loudness the gain stays 0 and no second pass runs.
  if (!c.measured) return c;
  c.gain_db = loudness_gain(target_lufs, *c.measured);
  if (!needs_limited_pass(c.true_peak, c.gain_db)) return c;
  c.second_pass = true;
  FENN_TRY_ASSIGN(LoudnessMeter second, loudness_pass(ctx, UseLimiter::Yes, c.gain_db, 0.5));
  c.gain_db = corrected_loudness_gain(c.gain_db, target_lufs, integrated_loudness(second));
  return c;
}

}  // namespace fenn
