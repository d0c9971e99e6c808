// Waveform peaks: one byte per window of 48000 / rate sound frames, the window's largest
// absolute sample of either channel scaled to 0..255.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fenn {

class WaveformPeaks {
 public:
  // Peaks a second; 0 counts as 1 and the rate is clamped to 1..48000.
  explicit WaveformPeaks(std::uint32_t rate);
  // Interleaved left and right samples; an odd last sample is ignored.
  void add(std::span<const float> interleaved);
  // Closes a last, partly filled window and gives the bytes.
  std::vector<std::uint8_t> finish();

 private:
  void emit();

  double window_frames_;    // 48000 / rate, not rounded
  double boundary_;         // frame count at which the current window closes
  std::uint64_t seen_ = 0;  // sound frames seen
  std::uint64_t closed_at_ = 0;  // frames seen when the last byte was made
  float peak_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace fenn
