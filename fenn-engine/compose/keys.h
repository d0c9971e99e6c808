// Keyed values over time: the value of a keyed setting at a moment with its easing, and a
// clip's five picture values (x, y, scale, rot, opacity) at a timeline second. The pages'
// model computes the same numbers by the same sums, so preview and export agree.
#pragma once

#include <optional>
#include <span>

#include "fenn-engine/project/clip.h"
#include "fenn-engine/project/keys.h"

namespace fenn {

// The eased part of u in [0, 1]: linear u, in u², out 1 − (1 − u)², both (3 − 2u)u², hold 0.
double eased(Ease ease, double u);

// The keyed value at t (seconds from the clip's start), or none for an empty list. Before the
// first key its value, after the last key its value; between two keys the earlier key's ease
// rules. The list is read as given (the page model keeps it in time order).
std::optional<double> key_value_at(std::span<const Key> keys, double t);

// A clip's picture values at one time; nothing is clamped here.
struct KeyedValues {
  double x = 0;
  double y = 0;
  double scale = 1;
  double rot = 0;
  double opacity = 1;
  bool operator==(const KeyedValues&) const = default;
};

// The clip's values at timeline second t: each from its keys at t − start when it has any,
// else the clip's own number.
KeyedValues clip_values_at(const Clip& clip, double t);

}  // namespace fenn
