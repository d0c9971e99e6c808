// Beat detection: an onset envelope at 100 frames a second from a spectral flux,
// one steady tempo from its autocorrelation, and beats placed by dynamic programming.
#pragma once

#include <cstddef>
#include <vector>

namespace fenn {

struct BeatsResult {
  std::vector<double> beats;  // file seconds, ascending, multiples of 0.01 s
  double bpm = 0;             // 0 when there are no beats
};

// Analyses mono samples at 48 kHz ((left + right) * 0.5 of each frame, from second 0).
BeatsResult analyse_beats(const std::vector<float>& mono);

// Mean autocorrelation of the smoothed envelope at a lag in envelope frames.
double beat_autocorrelation(const std::vector<double>& smoothed, std::size_t lag);

// The better of two candidate beat periods (in envelope frames) for the smoothed envelope:
// the candidate wins when its score is not lower than the best's.
std::size_t tempo_lag(const std::vector<double>& smoothed, std::size_t best, std::size_t candidate);

}  // namespace fenn
