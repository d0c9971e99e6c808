// The loudness passes of an export with a loudness target: measure the whole mix once, choose
// a gain toward the target (clamped to -36..-5 LUFS, at most +24 dB), and when that gain would
// put the true peak above -1 dBTP, measure again through the limiter and make up a shortfall
// of more than 0.5 LU. Runs on the export job's thread before the other export threads exist.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/sound/limiter.h"
#include "fenn-engine/sound/loudness.h"
#include "fenn-engine/sound/mixer.h"

namespace fenn {

inline constexpr double kCeilingDb = -1.0;     // dBTP of the limiter and of the gain check
inline constexpr double kTargetLeast = -36.0;  // LUFS
inline constexpr double kTargetMost = -5.0;
inline constexpr double kGainMost = 24.0;      // dB
inline constexpr double kShortfallLeast = 0.5; // LU

// Frames of sound for `frames` video frames at fps: round(frames * 48000 / fps), saturating;
// 0 when fps is not above 0.
std::uint64_t sound_total_frames(std::uint64_t frames, double fps);

struct LoudnessPassContext {
  std::function<Result<Mixer>()> make_mixer;  // a new mixer at the export's first frame
  std::uint64_t total = 0;                    // frames to measure
  OptStop stop;
  std::function<void(double)> progress;  // the pass's share: base + 0.5 * done, 0..1 over both passes
};

enum class UseLimiter { No, Yes };

// One pass over the whole mix, the mixer's soft clip off; with the limiter the mix is first
// multiplied by 10^(gain_db/20). Stopped when the stop flag is seen before a block.
Result<LoudnessMeter> loudness_pass(const LoudnessPassContext& ctx, UseLimiter limiter, double gain_db,
                                    double progress_base);

struct LoudnessChoice {
  double gain_db = 0;
  std::optional<double> measured;  // integrated loudness of pass 1, LUFS
  double true_peak = 0;            // dBTP of pass 1
  bool second_pass = false;
};

// The gain from pass 1's loudness: toward the target clamped to -36..-5 LUFS, at most +24 dB
// and with no lower bound.
double loudness_gain(double target_lufs, double measured_lufs);
// Whether that gain puts pass 1's true peak above the ceiling (exactly at it is fine).
bool needs_limited_pass(double true_peak_db, double gain_db);
// The gain after the limited pass measured `limited` (none: unmeasurable): a shortfall of more
// than 0.5 LU is made up, still at most +24 dB.
double corrected_loudness_gain(double gain_db, double target_lufs, std::optional<double> limited);

// The gain for a finite target (passes 1 and, when needed, 2).
Result<LoudnessChoice> choose_loudness_gain(const LoudnessPassContext& ctx, double target_lufs);

// The final render's limiter: ceiling -1 dBTP, gain 10^(gain_db/20).
Limiter make_final_limiter(double gain_db);

}  // namespace fenn
