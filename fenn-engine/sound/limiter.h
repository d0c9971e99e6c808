// Limiter: a look-ahead true-peak limiter. The input is delayed by 245 frames; the gain is the
// average of the last 240 smoothed "needed" gains, so it starts falling 240 frames before a
// peak leaves the delay, is at the lowest needed gain when it does, and rises over 80 ms.
// No output sample ever exceeds the ceiling in magnitude. Interleaved stereo float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fenn-engine/sound/loudness.h"
#include "fenn-engine/sound/sliding_max.h"

namespace fenn {

inline constexpr std::size_t kLimiterWindow = 240;
inline constexpr std::size_t kLimiterDelay = 245;

class Limiter {
 public:
  // ceiling_db above 0 counts as 0.
  explicit Limiter(double ceiling_db);

  // Appends the limited frames that are ready (an odd last float is ignored).
  void process(const float* samples, std::size_t count, std::vector<float>& out);
  // The first call appends the last 245 frames of the real input; later calls nothing.
  void finish(std::vector<float>& out);

  float ceiling() const { return ceiling_; }
  float gain = 1.0f;  // the linear loudness gain apply_gain_and_limit multiplies by first

 private:
  SlidingMax lowest_;
  double ring_[kLimiterWindow];
  float delay_[kLimiterDelay * 2] = {};
  double release_;
  TruePeakFilter filters_[2];
  double smooth_ = 1.0;
  double ring_sum_ = static_cast<double>(kLimiterWindow);
  std::uint64_t count_ = 0;
  std::size_t swallow_ = kLimiterDelay;
  float ceiling_;
  float last_peak_ = 0;
  bool finished_ = false;
};

// Multiplies a block by the limiter's gain, then limits it; appends the ready frames.
void apply_gain_and_limit(Limiter& lim, std::vector<float> block, std::vector<float>& out);

}  // namespace fenn
