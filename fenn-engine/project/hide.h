// Hides: pixelated or blurred boxes over a clip's picture, standing still or keyed over time.
// A Hide and a BoxKey carry their box's x, y, w, h at their own level, so both are read from
// JSON objects only; a Box2 on its own (the follow request) is an object or an array of four.
#pragma once

#include <optional>
#include <vector>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"
#include "fenn-engine/project/words.h"

namespace fenn {

// A box on the uncropped source picture: middle (x, y) and size (w, h), 0..1 across the picture.
struct Box2 {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  static ReadResult<Box2> deserialize(const Json& value);
  bool operator==(const Box2&) const = default;
};

// The box of a moving hide at file second t.
struct BoxKey {
  double t = 0;
  Box2 box;

  static ReadResult<BoxKey> deserialize(const Json& value);
  bool operator==(const BoxKey&) const = default;
};

struct Hide {
  HideShape shape = HideShape::Rect;
  HideKind kind = HideKind::Pixel;
  double strength = 70;  // percent
  // With at least one key the keys alone give the box; else (none or empty) `box` holds throughout.
  std::optional<std::vector<BoxKey>> keys;
  Box2 box;

  static ReadResult<Hide> deserialize(const Json& value);
  bool operator==(const Hide&) const = default;
};

}  // namespace fenn
