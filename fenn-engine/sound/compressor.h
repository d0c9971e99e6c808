// The clip compressor ("Even out loudness"): a peak detector over the last 480 frames (10 ms),
// a static curve with a quadratic soft knee, attack/release smoothing of the gain change in
// dB and makeup gain, on interleaved stereo float.
#pragma once

#include <cstddef>

#include "fenn-engine/project/sound_settings.h"
#include "fenn-engine/sound/sliding_max.h"

namespace fenn {

// The compressor settings of a clip (dB, ratio, dB, seconds, seconds, dB) as the project holds them.
using CompParams = CompSettings;

inline constexpr std::size_t kCompPeakWindow = 480;

// The static curve: the gain change in dB (0 or below) for a peak level in dB.
double comp_gain_change(double level_db, double threshold, double ratio, double knee);

class Compressor {
 public:
  explicit Compressor(const CompParams& p);
  // Compresses interleaved stereo samples in place (an odd last sample is left alone).
  void process(float* samples, std::size_t count);
  double state_db() const { return state_; }

 private:
  SlidingMax peaks_;
  double threshold_, ratio_, knee_, attack_, release_, makeup_;
  double state_ = 0;
  double attack_coef_, release_coef_;
  // Caches: the peak changes only now and then, and the gain settles.
  float last_peak_ = -1;
  double last_g_ = 0;
  double last_gain_db_ = 0;
  float last_gain_ = 1;
};

// In place, as the chain calls it.
inline void compress(Compressor& c, float* samples, std::size_t count) { c.process(samples, count); }

}  // namespace fenn
