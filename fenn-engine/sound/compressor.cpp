/*
 * Turns down loud stereo sound frame by frame: the recent peak gives a wanted gain change through
 * the static curve, state_ glides towards it in dB, and the result scales both channels alike,
 * which keeps the stereo balance. The peak window and state_ carry over between calls, so a clip's
 * chunks must arrive in order.
 */
#include "fenn-engine/sound/compressor.h"

#include <algorithm>
#include <cmath>

namespace fenn {

double comp_gain_change(double level, double threshold, double ratio, double knee) {
  const double d = level - threshold;
  const double k = std::fmax(knee, 0.0);
  const double s = 1 / std::fmax(ratio, 1.0) - 1;
  // With threshold -20, ratio 4 and knee 6, a level of -8 has d = 12 and s = -0.75, so the change
  // is -9 dB. At d = 3 this branch and the knee's both give -2.25, so the curve has no step there.
  if (2 * d >= k) return s * std::fmax(d, 0.0);
  if (-k < 2 * d && 2 * d < k) return s * (d + k / 2) * (d + k / 2) / (2 * k);
  return 0;  // below the knee, and silence (level minus infinity), and NaN
}

namespace {
constexpr double kLn10Over20 = 0.11512925464970228;  // ln(10) / 20
double finite_or(double x, double fallback) { return std::isfinite(x) ? x : fallback; }
}  // namespace

Compressor::Compressor(const CompParams& p)
    : peaks_(kCompPeakWindow),
      threshold_(p.threshold),
      ratio_(p.ratio),
      knee_(p.knee),
      attack_(p.attack),
      release_(p.release),
      makeup_(finite_or(p.makeup, 0.0)),
      attack_coef_(p.attack > 0 ? std::exp(-1 / (48000 * p.attack)) : 0.0),
      release_coef_(p.release > 0 ? std::exp(-1 / (48000 * p.release)) : 0.0) {}

void Compressor::process(float* s, std::size_t count) {
  const std::size_t frames = count / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    float& l = s[2 * i];
    float& r = s[2 * i + 1];
    const float p = std::max(std::abs(l), std::abs(r));
    const float peak = peaks_.push(p);
    if (peak != last_peak_) {
      last_peak_ = peak;
      last_g_ = comp_gain_change(20 * std::log10(static_cast<double>(peak)), threshold_, ratio_, knee_);
    }
    const double g = last_g_;
    // A falling gain takes the attack and a rising one the release. A time of 0 has coefficient 0,
    // so state_ then jumps straight to g.
    const double coef = g < state_ ? attack_coef_ : release_coef_;
    state_ = (1 - coef) * g + coef * state_;
    if (std::abs(state_) < 1e-30) state_ = 0;  // no denormals in long quiet stretches
    const double gain_db = state_ + makeup_;
    if (gain_db != last_gain_db_) {
      last_gain_db_ = gain_db;
      last_gain_ = static_cast<float>(std::exp(gain_db * kLn10Over20));  // 10^(dB/20)
    }
    l *= last_gain_;
    r *= last_gain_;
  }
}

}  // namespace fenn
