/*
 * Finds silent stretches by adding up squared stereo samples over 480-frame windows, joining
 * neighbouring quiet windows into runs and turning the runs into padded spans in seconds. Sums
 * carry over between calls of add, so the sound may come in pieces of whatever length. Call finish
 * once at the end; the frame count isn't reset, so a finder serves one sound.
 */
#include "fenn-engine/analysis/silence.h"

#include <algorithm>
#include <cmath>

namespace fenn {

SilenceFinder::SilenceFinder(const SilenceParams& params)
    : threshold_db_(params.threshold),
      power_(std::pow(std::pow(10.0, params.threshold / 20.0), 2.0)),
      shortest_s_(params.shortest),
      pad_s_(params.pad) {}

void SilenceFinder::add(std::span<const float> samples) {
  const std::size_t pairs = samples.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const double l = samples[2 * i], r = samples[2 * i + 1];
    sum_left_ += l * l;
    sum_right_ += r * r;
    if (++in_window_ == kWindow) judge(kWindow);
  }
}

void SilenceFinder::judge(std::uint64_t frames) {
  const double a = sum_left_ / double(frames), b = sum_right_ / double(frames);
  // The louder channel decides, and a NaN channel gives way to the other.
  double m;
  if (std::isnan(a)) m = b;
  else if (std::isnan(b)) m = a;
  else m = std::max(a, b);
  const bool quiet = power_ > m;  // a NaN mean square compares false: loud
  if (quiet && !quiet_) {
    quiet_ = true;
    // total_ grows further down, so here it is still the window's first frame.
    quiet_first_ = total_;
  } else if (!quiet && quiet_) {
    runs_.emplace_back(quiet_first_, total_);
    quiet_ = false;
  }
  total_ += frames;
  in_window_ = 0;
  sum_left_ = sum_right_ = 0;
}

std::vector<Span> SilenceFinder::finish() {
  // The last, shorter window is averaged over its own length.
  if (in_window_ > 0) judge(in_window_);
  if (quiet_) {
    runs_.emplace_back(quiet_first_, total_);
    quiet_ = false;
  }
  const auto shortest = static_cast<std::uint64_t>(std::round(std::max(shortest_s_, 0.0) * 48000.0));
  const auto pad = static_cast<std::uint64_t>(std::round(std::max(pad_s_, 0.0) * 48000.0));
  std::vector<Span> spans;
  for (auto [a, b] : runs_) {
    if (b - a < shortest) continue;
    // Pads are left beside sound, not at the ends of the file. With a pad of 0.1, a run from 1 to
    // 2 seconds inside a longer file becomes 1.1 to 1.9.
    const std::uint64_t end = b == total_ ? b : (b < pad ? 0 : b - pad);
    const std::uint64_t start = a == 0 ? a : a + pad;
    // A run no longer than its pads leaves no span.
    if (start < end) spans.emplace_back(double(start) / 48000.0, double(end) / 48000.0);
  }
  runs_.clear();
  return spans;
}

}  // namespace fenn
