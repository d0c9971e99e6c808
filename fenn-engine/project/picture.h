// Small records of a clip's picture: what is cropped, the simple look, the effect amounts and
// the transition into the clip. Values arrive as written: nothing is clamped here.
#pragma once

#include <optional>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"
#include "fenn-engine/project/words.h"

namespace fenn {

// Parts of the source picture taken off at each side: l and r of its width, t and b of its height.
struct Crop {
  double l = 0;
  double t = 0;
  double r = 0;
  double b = 0;

  static ReadResult<Crop> deserialize(const Json& value);  // null fails
  bool operator==(const Crop&) const = default;
};

// Five colour corrections, 0 changes nothing (pages: -100..100, fade 0..100).
struct Look {
  double brightness = 0;
  double contrast = 0;
  double saturation = 0;
  double warmth = 0;
  double fade = 0;

  static ReadResult<Look> deserialize(const Json& value);  // null fails
  bool operator==(const Look&) const = default;
};

// Effect amounts in percent, 0 off, 100 strongest.
struct Fx {
  double blur = 0;
  double sharpen = 0;
  double vignette = 0;
  double glow = 0;
  double grain = 0;

  static ReadResult<std::optional<Fx>> deserialize(const Json& value);  // null: none
  bool operator==(const Fx&) const = default;
};

// The transition into a main-track clip from the clip before it; dur is the overlap in seconds.
struct Trans {
  TransKind kind = TransKind::Dissolve;
  double dur = 0;

  static ReadResult<std::optional<Trans>> deserialize(const Json& value);  // null: none
  bool operator==(const Trans&) const = default;
};

}  // namespace fenn
