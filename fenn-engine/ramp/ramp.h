// Speed ramps: a clip's file seconds to timeline seconds and back.
// The page model computes the same knots and mappings with the same operations in the
// same order; keep both sides bit-identical (compiled with -ffp-contract=off).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace fenn {

// One ramp point: a file second and the speed there.
struct RampPoint {
  double s = 0;
  double v = 1;
};

// Limits of a ramp: speeds of a point, steps between two points, points kept, least gap.
inline constexpr double kRampLeastSpeed = 0.1;
inline constexpr double kRampMostSpeed = 8.0;
inline constexpr int kRampSteps = 128;
inline constexpr std::size_t kRampMostPoints = 24;
inline constexpr double kRampGap = 0.01;
// Least and most single speed of a clip without a ramp.
inline constexpr double kSpeedLeast = 0.25;
inline constexpr double kSpeedMost = 4.0;

// The speed a clip without a ramp plays at, its pictures and its sound alike: its speed held
// within 0.25..4 (a speed that is not a number plays at 1).
double plain_speed(double speed);

// The tidied points and the knots S (file seconds) and T (timeline seconds from the
// first point); S and T have 1 + 128 * (points - 1) entries and both rise.
class Ramp {
 public:
  // Tidies the points (non-finite dropped, s >= 0, v in 0.1..8, sorted, gap >= 0.01,
  // at most 24); none when no point is left.
  static std::optional<Ramp> make(std::span<const RampPoint> points);
  // Same, from any records with fields s and v (the project's ramp points).
  template <class P>
  static std::optional<Ramp> from(const std::vector<P>& points) {
    std::vector<RampPoint> p;
    p.reserve(points.size());
    for (const auto& x : points) p.push_back({static_cast<double>(x.s), static_cast<double>(x.v)});
    return make(p);
  }

  // Timeline seconds from the first point to file second s.
  double source_time(double s) const;
  // The speed at file second s.
  double speed_at(double s) const;

  const std::vector<RampPoint>& points() const { return points_; }
  const std::vector<double>& knots_s() const { return s_; }
  const std::vector<double>& knots_t() const { return t_; }

 private:
  std::vector<RampPoint> points_;
  std::vector<double> s_;
  std::vector<double> t_;
  friend double ramp_time(const Ramp& ramp, double t);
};

// The file second t timeline seconds after the ramp's first point.
double ramp_time(const Ramp& ramp, double t);

// A clip's mapping. tau is timeline seconds after the clip's start, in_s the file second at
// the clip's start, speed the clip's plain speed (used without a ramp).
double file_after(const Ramp* ramp, double in_s, double speed, double tau);
// Timeline seconds from the clip's start to file second s.
double clip_time(const Ramp* ramp, double in_s, double speed, double s);

}  // namespace fenn
