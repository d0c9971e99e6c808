/*
 * Works out for each incoming frame the gain that would keep it under the ceiling, takes the
 * lowest of the recent ones, smooths and averages it, and applies the result to the frame leaving
 * the delay line. count_ drives both ring positions, and the state carries over between calls.
 * finish() comes after the last process().
 */
#include "fenn-engine/sound/limiter.h"

#include <algorithm>
#include <cmath>

namespace fenn {

Limiter::Limiter(double ceiling_db)
    : lowest_(kLimiterWindow),
      release_(std::exp(-1.0 / (0.08 * 48000))),  // 0.99973961723881: 80 ms
      ceiling_(static_cast<float>(std::pow(10.0, std::fmin(std::isnan(ceiling_db) ? 0.0 : ceiling_db, 0.0) / 20))) {
  // Matches ring_sum_'s start of 240, so the average gain begins at exactly 1.
  std::fill(std::begin(ring_), std::end(ring_), 1.0);
}

void Limiter::process(const float* s, std::size_t count, std::vector<float>& out) {
  const std::size_t frames = count / 2;
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < frames; ++i) {
    float x[2] = {s[2 * i], s[2 * i + 1]};
    float peak = 0, tpmax = 0;
    for (int c = 0; c < 2; ++c) {
      // A NaN or infinity would otherwise stay in the filter history and the delay line.
      if (!std::isfinite(x[c])) x[c] = 0;
      const float tp = true_peak_filter(filters_[c], x[c]);
      const float sp = std::abs(filters_[c].hist[filters_[c].index + 6]);
      peak = std::max({peak, tp, sp});
      tpmax = std::max(tpmax, tp);
    }
    const float p = std::max(peak, last_peak_);
    last_peak_ = tpmax;
    // Ceiling 0.5 and peak 0.8 need 0.625. Silence takes the other branch, so nothing is divided
    // by 0.
    const float needed = ceiling_ < p ? ceiling_ / p : 1.0f;
    // The largest negated gain is the smallest gain.
    const double low = -static_cast<double>(lowest_.push(-needed));
    smooth_ = smooth_ > low ? low : smooth_ * release_ + low * (1 - release_);
    const std::size_t r = static_cast<std::size_t>(count_ % kLimiterWindow);
    ring_sum_ += smooth_ - ring_[r];
    ring_[r] = smooth_;
    const std::size_t d = static_cast<std::size_t>(count_ % kLimiterDelay);
    const float ol = delay_[2 * d], orr = delay_[2 * d + 1];
    delay_[2 * d] = x[0];
    delay_[2 * d + 1] = x[1];
    ++count_;
    // The first 245 frames read from the delay are its initial zeros, not input.
    if (swallow_ > 0) {
      --swallow_;
      continue;
    }
    const float g = static_cast<float>(ring_sum_ / static_cast<double>(kLimiterWindow));
    out.push_back(std::clamp(ol * g, -ceiling_, ceiling_));
    out.push_back(std::clamp(orr * g, -ceiling_, ceiling_));
  }
}

void Limiter::finish(std::vector<float>& out) {
  if (finished_) return;
  finished_ = true;
  const std::vector<float> zeros(kLimiterDelay * 2, 0.0f);
  process(zeros.data(), zeros.size(), out);
}

void apply_gain_and_limit(Limiter& lim, std::vector<float> block, std::vector<float>& out) {
  for (float& x : block) x *= lim.gain;
  lim.process(block.data(), block.size(), out);
}

}  // namespace fenn
