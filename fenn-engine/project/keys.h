// Keyframes of a clip's picture and sound values, and the points of a speed ramp.
// The readers neither sort nor merge: lists arrive in document order.
#pragma once

#include <optional>
#include <vector>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"
#include "fenn-engine/project/words.h"

namespace fenn {

// One key: value v at clip second t, eased towards the next key.
struct Key {
  double t = 0;
  double v = 0;
  Ease ease = Ease::Linear;

  static ReadResult<Key> deserialize(const Json& value);
  bool operator==(const Key&) const = default;
};

// One list of keys per keyed property; an empty list leaves the clip's plain value in force.
struct Keys {
  std::vector<Key> x;
  std::vector<Key> y;
  std::vector<Key> scale;
  std::vector<Key> rot;
  std::vector<Key> opacity;
  std::vector<Key> volume;

  static ReadResult<std::optional<Keys>> deserialize(const Json& value);  // null: none
  bool operator==(const Keys&) const = default;
};

// One speed-ramp point: speed v (file seconds per timeline second) at file second s.
struct Point {
  double s = 0;
  double v = 0;

  static ReadResult<Point> deserialize(const Json& value);
  bool operator==(const Point&) const = default;
};

// A clip's ramp: null gives none, an array its points in document order (an empty array: no points).
ReadResult<std::optional<std::vector<Point>>> read_ramp(const Json& value);

}  // namespace fenn
