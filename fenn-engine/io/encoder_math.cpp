/*
 * Pure arithmetic for the encoder, with no state between calls.
 */
#include <algorithm>
#include <cmath>

#include "fenn-engine/io/encoder.h"

namespace fenn {

FrameSpan frame_span_100ns(std::uint64_t n, std::uint32_t fps) {
  // The product needs 128 bits to avoid overflow. Each end is the next start: at 30 fps, frame 1
  // runs from 333333 to 666666.
  const unsigned __int128 f = fps < 1 ? 1 : fps;
  const unsigned __int128 start = static_cast<unsigned __int128>(n) * 10000000u / f;
  const unsigned __int128 end = (static_cast<unsigned __int128>(n) + 1) * 10000000u / f;
  return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

std::int16_t float_to_pcm16(float x) {
  if (std::isnan(x)) return 0;  // NaN is silence
  const double v = std::round(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 32767.0);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace fenn
