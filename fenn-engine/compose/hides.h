// Where a clip's hides are at a file second: a moving hide's box follows its keys in
// straight lines; the first 8 hides with a finite box of some size take part.
#pragma once

#include <optional>
#include <vector>

#include "fenn-engine/compose/hide_draw.h"
#include "fenn-engine/project/hide.h"

namespace fenn {

// Most hides a clip draws (the project model's limit).
inline constexpr size_t kMostHides = 8;

// The hide's box at file second t: its own box without keys; else between the two keys
// around t (the first key's before it, the last key's after it; of keys with equal t the
// later one). Keys are expected in time order.
Box2 box_at(const Hide& hide, double t);

// The boxes to draw at t, in the hides' order, from the first 8 hides; a hide whose box is
// not finite or has no size is left out at this time and still counts among the 8.
std::vector<HideBox> hide_boxes_at(const std::optional<std::vector<Hide>>& hides, double t);

}  // namespace fenn
