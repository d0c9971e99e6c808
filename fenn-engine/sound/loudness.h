// Loudness by ITU-R BS.1770-4: K-weighting at 48 kHz with the standard's coefficients,
// 100 ms sub-blocks of energy gated into 400 ms blocks (75 % overlap), and the true peak by the
// standard's 4x polyphase interpolation filter (Annex 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fenn {

inline constexpr std::size_t kSubBlockFrames = 4800;  // 100 ms

// The last 12 samples, each stored twice so that any 12 consecutive ones are side by side.
struct TruePeakFilter {
  float hist[24] = {};
  int index = 0;  // where the newest sample sits, 0..11
};

// Pushes x; answers the largest magnitude of the four interpolated values. The answers lag the
// input by 6 samples: hist[index + 6] is the input aligned with them.
float true_peak_filter(TruePeakFilter& f, float x);

class LoudnessMeter {
 public:
  LoudnessMeter();
  // Adds interleaved stereo frames (an odd last float is ignored).
  void add_block(const float* samples, std::size_t count);

  const std::vector<double>& energies() const { return energies_; }
  float peak() const { return peak_; }
  const TruePeakFilter& filter(int ch) const { return filters_[ch]; }

 private:
  struct Stage {
    double z1[2] = {0, 0};
    double z2[2] = {0, 0};
    double b0, b1, b2, a1, a2;
  };
  std::vector<double> energies_;
  Stage s1_, s2_;
  double energy_ = 0;
  std::size_t count_ = 0;
  TruePeakFilter filters_[2];
  float peak_ = 0;
};

// Integrated loudness in LUFS; none below 0.4 s of sound or when every block is gated away.
std::optional<double> integrated_loudness(const LoudnessMeter& m);
// True peak in dBTP; minus infinity for silence.
double true_peak_db(const LoudnessMeter& m);

}  // namespace fenn
