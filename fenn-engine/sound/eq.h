// The clip equaliser ("Tone"): up to four second-order sections in a fixed order (high-pass,
// low shelf, peak, high shelf), Audio EQ Cookbook designs at 48 kHz, run in double precision
// as transposed direct form II on interleaved stereo float.
#pragma once

#include <cstddef>
#include <vector>

#include "fenn-engine/project/sound_settings.h"

namespace fenn {

// The tone settings of a clip (Hz, Hz, dB, Hz, dB, Q, Hz, dB) as the project holds them.
using EqParams = EqSettings;

// Coefficients already divided by a0.
struct BiquadCoefs {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

struct Biquad {
  double z1[2] = {0, 0};
  double z2[2] = {0, 0};
  BiquadCoefs c;
};

inline constexpr double kEqLeastHz = 1.0;
inline constexpr double kEqMostHz = 23952.0;

// The Cookbook sections; f is clamped to 1..23952 Hz.
BiquadCoefs highpass_coefs(double f, double q);
BiquadCoefs low_shelf_coefs(double f, double gain_db);
BiquadCoefs peak_coefs(double f, double gain_db, double q);
BiquadCoefs high_shelf_coefs(double f, double gain_db);

// The sections a setting asks for: high-pass when lowCut > 0, each other one when its gain is
// not 0. A section whose numbers are not finite is left out.
std::vector<BiquadCoefs> design_eq(const EqParams& p);

// The magnitude response of one section at f Hz (for checks and the panel's drawing).
double biquad_gain_at(const BiquadCoefs& c, double f);

class EqBank {
 public:
  explicit EqBank(const std::vector<BiquadCoefs>& sections);
  // Filters interleaved stereo samples in place (an odd last sample is left alone).
  void process(float* samples, std::size_t count);
  bool empty() const { return sections_.empty(); }

 private:
  std::vector<Biquad> sections_;
};

}  // namespace fenn
