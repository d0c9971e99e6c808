// Small numeric helpers shared by the compositor and the effects.
// The preview computes the same sums in JavaScript, so rounding follows Math.round.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace fenn {

// Math.round: halves go toward +infinity. Never std::round (halves away from zero).
inline double js_round(double x) { return std::floor(x + 0.5); }

inline double clamp_d(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float clamp_f(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Float to unsigned with saturation: NaN and negatives give 0, too large gives the maximum.
inline uint64_t sat_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}
inline uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// A float colour value to a byte: clamped to 0..255, then truncated.
inline uint8_t byte_of(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// The same in a form the compiler can vectorise; NaN gives 0 here too (max(0, NaN) is 0).
inline uint8_t byte_clamped(float v) { return uint8_t(int(std::min(255.0f, std::max(0.0f, v)))); }

}  // namespace fenn
