/*
 * Maps file seconds to timeline seconds and back for clips whose speed may change. Ramp::make
 * tidies the points and adds up the time of small steps into two parallel knot lists; source_time
 * and ramp_time interpolate between the same knots in opposite directions, so they undo each other
 * up to rounding. Beyond the end points both go on at the end point's speed.
 */
#include "fenn-engine/ramp/ramp.h"

#include <algorithm>
#include <cmath>

namespace fenn {

namespace {

// Last index k with v[k] <= x, for v[0] <= x < v.back().
std::size_t last_at_or_below(const std::vector<double>& v, double x) {
  auto it = std::upper_bound(v.begin(), v.end(), x);
  return static_cast<std::size_t>(it - v.begin()) - 1;
}

}  // namespace

std::optional<Ramp> Ramp::make(std::span<const RampPoint> points) {
  std::vector<RampPoint> p;
  p.reserve(points.size());
  for (const auto& x : points) {
    if (!std::isfinite(x.s) || !std::isfinite(x.v)) continue;
    p.push_back({std::max(x.s, 0.0), std::min(kRampMostSpeed, std::max(kRampLeastSpeed, x.v))});
  }
  // Stable, so of several points at the same s the first one given is kept.
  std::stable_sort(p.begin(), p.end(), [](const RampPoint& a, const RampPoint& b) { return a.s < b.s; });
  Ramp r;
  for (const auto& x : p) {
    if (r.points_.size() >= kRampMostPoints) break;
    // The gap counts from the last point kept: 0, 0.006 and 0.012 leave 0 and 0.012. The 1e-9 lets
    // 0.1 and 0.11 pass, whose difference rounds to just under 0.01.
    if (r.points_.empty() || x.s - r.points_.back().s >= kRampGap - 1e-9) r.points_.push_back(x);
  }
  if (r.points_.empty()) return std::nullopt;

  const std::size_t n = r.points_.size();
  r.s_.reserve(1 + kRampSteps * (n - 1));
  r.t_.reserve(1 + kRampSteps * (n - 1));
  r.s_.push_back(r.points_[0].s);
  r.t_.push_back(0.0);
  double t = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const RampPoint a = r.points_[i];
    const RampPoint b = r.points_[i + 1];
    const double h = (b.s - a.s) * 0.0078125;
    for (int j = 0; j < kRampSteps; ++j) {
      // The middle of the step, where its speed is taken. 0.0078125 is 1 / kRampSteps, so the two
      // must change together.
      const double u = (j + 0.5) * 0.0078125;
      const double speed = (3 - 2 * u) * ((b.v - a.v) * u * u) + a.v;
      t += h / speed;
      // The last knot takes b.s itself, so rounding in h doesn't carry into the next stretch.
      r.s_.push_back(j == kRampSteps - 1 ? b.s : (j + 1) * h + a.s);
      r.t_.push_back(t);
    }
  }
  return r;
}

double Ramp::source_time(double s) const {
  // NaN would fail both end tests below, and the search would then lead past the last knot.
  if (std::isnan(s)) return s;
  const std::size_t n = s_.size() - 1;
  if (s <= s_[0]) return (s - s_[0]) / points_.front().v;
  if (s >= s_[n]) return t_[n] + (s - s_[n]) / points_.back().v;
  // S[k] <= s < S[k+1], so the divisor is above 0.
  const std::size_t k = last_at_or_below(s_, s);
  return t_[k] + (t_[k + 1] - t_[k]) * (s - s_[k]) / (s_[k + 1] - s_[k]);
}

double ramp_time(const Ramp& r, double t) {
  if (std::isnan(t)) return t;
  const std::size_t n = r.t_.size() - 1;
  if (t <= 0) return r.s_[0] + t * r.points_.front().v;
  if (t >= r.t_[n]) return r.s_[n] + (t - r.t_[n]) * r.points_.back().v;
  const std::size_t k = last_at_or_below(r.t_, t);
  return r.s_[k] + (r.s_[k + 1] - r.s_[k]) * (t - r.t_[k]) / (r.t_[k + 1] - r.t_[k]);
}

double Ramp::speed_at(double s) const {
  if (std::isnan(s)) return points_.front().v;
  if (s <= points_.front().s) return points_.front().v;
  if (s >= points_.back().s) return points_.back().v;
  auto it = std::upper_bound(points_.begin(), points_.end(), s,
                             [](double x, const RampPoint& p) { return x < p.s; });
  const RampPoint b = *it;
  const RampPoint a = *(it - 1);
  const double u = (s - a.s) / (b.s - a.s);
  // Halfway from speed 1 to 3, u is 0.5 and the result is 1 + 2 * 0.25 * 2 = 2.
  return a.v + (b.v - a.v) * u * u * (3 - 2 * u);
}

// std::clamp would hand NaN back, so it is tested first.
double plain_speed(double speed) { return std::isnan(speed) ? 1.0 : std::clamp(speed, kSpeedLeast, kSpeedMost); }

double file_after(const Ramp* ramp, double in_s, double speed, double tau) {
  if (ramp) return ramp_time(*ramp, ramp->source_time(in_s) + tau);
  return in_s + tau * speed;
}

// Undoes file_after: with speed 2 and in_s 10, tau 3 gives file second 16, and 16 gives 3 here.
double clip_time(const Ramp* ramp, double in_s, double speed, double s) {
  if (ramp) return ramp->source_time(s) - ramp->source_time(in_s);
  return (s - in_s) / speed;
}

}  // namespace fenn
