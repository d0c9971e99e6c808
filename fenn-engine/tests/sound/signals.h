// Test signals and measurements for the sound tests: tones, noise, levels, pitch.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace fenn::test {

inline std::vector<float> stereo_tone(double hz, double amp, std::size_t frames, double phase = 0) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float x = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000 + phase));
    v[2 * i] = x;
    v[2 * i + 1] = x;
  }
  return v;
}

inline std::vector<float> stereo_noise(double amp, std::size_t frames, unsigned seed = 7) {
  std::mt19937 g(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<float> v(2 * frames);
  for (auto& x : v) x = static_cast<float>(amp) * n(g);
  return v;
}

// RMS of channel ch over frames [from, to).
inline double rms(const std::vector<float>& v, std::size_t from, std::size_t to, int ch = 0) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += double(v[2 * i + ch]) * v[2 * i + ch];
  return std::sqrt(s / double(to - from));
}

inline double db(double x) { return 20 * std::log10(x); }

// Frequency of a tone on channel 0 over frames [from, to) from rising zero crossings.
inline double pitch_hz(const std::vector<float>& v, std::size_t from, std::size_t to) {
  std::size_t first = 0, last = 0, n = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (v[2 * (i - 1)] < 0 && v[2 * i] >= 0) {
      if (n == 0) first = i;
      last = i;
      ++n;
    }
  return n < 2 ? 0 : 48000.0 * double(n - 1) / double(last - first);
}

inline double peak_abs(const std::vector<float>& v) {
  double p = 0;
  for (float x : v) p = std::max(p, double(std::abs(x)));
  return p;
}

}  // namespace fenn::test
