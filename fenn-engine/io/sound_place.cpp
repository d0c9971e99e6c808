#include "fenn-engine/io/sound_place.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace fenn {

namespace {
constexpr double kRate = 48000.0;
constexpr std::int64_t kContinuousFrames = 2400;  // 50 ms

std::int64_t frames_at(double seconds) {
  const double v = std::round(seconds * kRate);
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min() / 2;
  return static_cast<std::int64_t>(v);
}
}  // namespace

Placement place_sound_buffer(SoundLine& line, double t, std::int64_t w) {
  const std::int64_t x = std::isnan(t) ? -line.next : frames_at(t) - line.next;
  if (line.synced && std::llabs(x) <= kContinuousFrames) {
    line.next += w;  // continuous: the buffer follows the last one whatever its stamp says
    return {};
  }
  Placement p;
  p.silence = std::max<std::int64_t>(x, 0);
  p.skip = x < 0 ? std::min(-x, w) : 0;
  if (p.skip < w) {
    line.synced = true;
    line.next += w + p.silence - p.skip;
  } else {
    p.silence = 0;  // the whole buffer lies before `next`
  }
  return p;
}

}  // namespace fenn
