#include "fenn-engine/analysis/waveform.h"

#include <algorithm>
#include <cmath>

namespace fenn {

WaveformPeaks::WaveformPeaks(std::uint32_t rate) {
  const std::uint32_t r = std::clamp<std::uint32_t>(rate, 1, 48000);
  window_frames_ = 48000.0 / double(r);
  boundary_ = window_frames_;
}

void WaveformPeaks::emit() {
  const double v = std::round(double(std::min(peak_, 1.0f)) * 255.0);  // halves away from zero
  bytes_.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
  peak_ = 0;
  closed_at_ = seen_;
  boundary_ = double(bytes_.size() + 1) * window_frames_;
}

void WaveformPeaks::add(std::span<const float> samples) {
  const std::size_t pairs = samples.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    ++seen_;
    // std::fmax leaves the peak unchanged for a NaN sample.
    peak_ = std::fmax(peak_, std::fabs(samples[2 * i]));
    peak_ = std::fmax(peak_, std::fabs(samples[2 * i + 1]));
    if (double(seen_) >= boundary_) emit();
  }
}

std::vector<std::uint8_t> WaveformPeaks::finish() {
  // Only frames seen since the last byte make one more; comparing against the unrounded
  // boundary would add an empty byte whenever the sound ends just past it.
  if (seen_ > closed_at_) emit();
  return std::move(bytes_);
}

}  // namespace fenn
