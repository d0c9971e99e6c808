/*
 * Stretches sound in time by cutting windows out of a queue of input and joining each to the end
 * of the one before. Callers append frames to the queue and call process, which for each hop picks
 * the best-matching window near the read position, crossfades it with the saved tail and moves the
 * position on. Once no further hop fits, it drops the input already passed. When the source ends,
 * finish feeds silence until the promised count of frames is out.
 */
#include "fenn-engine/sound/stretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fenn {

namespace {

constexpr std::size_t kCh = 2;
static_assert(kStretchOverlap % 8 == 0, "the likeness sums eight lanes");

// floor(max(x, 0)) as a count; NaN counts as 0, values beyond the count's range saturate.
std::size_t floor_count(double x) {
  if (!(x > 0)) return 0;
  // Casting a value past the type's range is undefined; a quarter of the maximum leaves room for
  // the sums built on it.
  if (x >= 1.8e19) return std::numeric_limits<std::size_t>::max() / 4;
  return static_cast<std::size_t>(std::floor(x));
}

}  // namespace

Stretch::Stretch(double speed, std::size_t lead_silence, double pos, std::uint64_t remaining,
                 std::optional<StretchRamp> ramp)
    : input_(lead_silence * kCh, 0.0f),
      speed_(std::isfinite(speed) && speed > 0 ? speed : 1.0),
      pos_(std::isfinite(pos) ? pos : 0.0),
      remaining_(remaining),
      ramp_(std::move(ramp)) {
  tail_.reserve(kStretchOverlap * kCh);
}

// Normalised cross-correlation of the tail with the candidate at input frame `at`, first
// channel, single precision.
std::size_t Stretch::choose_offset(std::size_t t) const {
  // Before the first hop there is nothing to match, so the middle offset, 360, is taken.
  if (tail_.empty()) return kStretchSearch / 2;
  // The first channel of the search range, side by side.
  float first[kStretchSearch + kStretchOverlap];
  const float* in = input_.data() + t * kCh;
  for (std::size_t j = 0; j < kStretchSearch + kStretchOverlap; ++j) first[j] = in[j * kCh];
  float tail[kStretchOverlap];
  for (std::size_t j = 0; j < kStretchOverlap; ++j) tail[j] = tail_[j * kCh];
  // Eight running partial sums (fixed order, so the choice is the same on every run).
  auto likeness = [&](std::size_t k) {
    const float* c = first + k;
    float dot[8] = {}, energy[8] = {};
    for (std::size_t j = 0; j < kStretchOverlap; j += 8)
      for (std::size_t l = 0; l < 8; ++l) {
        dot[l] += tail[j + l] * c[j + l];
        energy[l] += c[j + l] * c[j + l];
      }
    const float d = ((dot[0] + dot[1]) + (dot[2] + dot[3])) + ((dot[4] + dot[5]) + (dot[6] + dot[7]));
    const float e = ((energy[0] + energy[1]) + (energy[2] + energy[3])) + ((energy[4] + energy[5]) + (energy[6] + energy[7]));
    // The tail's own energy is left out: it is the same for every k and can't change the order.
    // The small term keeps a silent candidate from dividing by zero.
    return d / std::sqrt(e + 0.000001f);
  };
  std::size_t best_k = 0;
  float best = likeness(0);
  const std::size_t coarse_end = 6 * ((kStretchSearch + 5) / 6 - 1);
  for (std::size_t k = 6; k <= coarse_end; k += 6) {
    const float c = likeness(k);
    if (c > best + 0.000001f) best = c, best_k = k;
  }
  // The coarse pass tried 0, 6, ... 714; this tries the offsets skipped on both sides of its
  // winner, so 714 leads to 709 to 719.
  const std::size_t lo = best_k >= 5 ? best_k - 5 : 0;
  const std::size_t hi = std::min(best_k + 6, kStretchSearch);
  std::size_t fine_k = best_k;
  for (std::size_t k = lo; k < hi; ++k) {
    if (k == best_k) continue;
    const float c = likeness(k);
    if (c > best + 0.000001f) best = c, fine_k = k;
  }
  return fine_k;
}

void Stretch::process(std::vector<float>& out) {
  while (remaining_ >= 1) {
    const std::size_t t = floor_count(pos_);
    const std::size_t need_frames = kStretchWindow + kStretchSearch + t;
    if (t > input_.size() || input_.size() / kCh < need_frames) break;
    const std::size_t k = choose_offset(t);
    const float* w = input_.data() + (t + k) * kCh;
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kStretchHop, remaining_));
    const std::size_t base = out.size();
    out.resize(base + m * kCh);
    float* o = out.data() + base;
    for (std::size_t j = 0; j < m; ++j) {
      if (j < kStretchOverlap && !tail_.empty()) {
        const float f = static_cast<float>(j) / static_cast<float>(kStretchOverlap);
        for (std::size_t c = 0; c < kCh; ++c) {
          const float a = tail_[j * kCh + c];
          o[j * kCh + c] = a + f * (w[j * kCh + c] - a);
        }
      } else {
        for (std::size_t c = 0; c < kCh; ++c) o[j * kCh + c] = w[j * kCh + c];
      }
    }
    // Saved from the chosen window, not from the read position, so the next crossfade continues
    // the very sound just emitted.
    tail_.assign(w + kStretchHop * kCh, w + kStretchWindow * kCh);
    remaining_ -= m;
    if (ramp_) {
      ramp_->produced += static_cast<double>(kStretchHop);
      const double src = ramp_->map(ramp_->produced + kStretchHop / 2.0);
      // Centres the next hop on the mapped source frame at the middle offset, then turns it into a
      // queue position. With an identity map and no base or drops, 1536 frames made give 2304 -
      // 768 - 360 = 1176, and offset 360 lands on 1536.
      const double p = src - kStretchHop / 2.0 - kStretchSearch / 2.0 + ramp_->base - ramp_->dropped;
      pos_ = p > 0 ? p : 0.0;  // NaN reads as 0
    } else {
      pos_ += speed_ * static_cast<double>(kStretchHop);
    }
  }
  const std::size_t e = std::min(floor_count(pos_), input_.size() / kCh);
  if (e > 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(e * kCh));
    // Keeps the fraction, and any distance past the queued input, which later input must still
    // cover.
    pos_ -= static_cast<double>(e);
    if (ramp_) ramp_->dropped += static_cast<double>(e);
  }
}

void Stretch::finish(std::vector<float>& out, std::uint64_t most) {
  // At a steady speed a round covers a window, its search range and the step from the last hop:
  // 4560 frames at speed 1.
  const std::size_t round = kStretchWindow + kStretchSearch + floor_count(kStretchWindow * speed_);
  const std::size_t start = out.size();
  auto made = [&] { return static_cast<std::uint64_t>((out.size() - start) / kCh); };
  while (remaining_ > 0 && made() < most) {
    const std::uint64_t before = remaining_;
    input_.resize(input_.size() + round * kCh, 0.0f);
    process(out);
    // A read position beyond all the silence a round adds (a map that runs away) can never be
    // reached: what would lie there is silence, so the clip ends in silence.
    if (remaining_ == before && floor_count(pos_) > round) {
      const std::uint64_t n = std::min(remaining_, most - made());
      out.resize(out.size() + static_cast<std::size_t>(n) * kCh, 0.0f);
      remaining_ -= n;
      input_.clear();
    }
  }
}

}  // namespace fenn
