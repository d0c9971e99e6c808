// The layers to draw in one output frame, bottom first: every visible picture clip that
// covers the frame's time, with its strength (opacity, fades, dissolve), its slide shift and
// its mix toward black or white. Transitions are looked at on the main track only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fenn-engine/project/project.h"

namespace fenn {

// A transition through black or white: grey 0 or 255, part 0 (none) to 1 (all grey).
struct LayerMix {
  uint8_t grey = 0;
  double part = 0;
  bool operator==(const LayerMix&) const = default;
};

struct ActiveLayer {
  uint64_t track = 0;  // index in the project's tracks (skipped tracks counted too)
  uint64_t clip = 0;   // index in that track's clips
  double alpha = 1;    // opacity × fades × dissolve, in (0, 1]
  double shift = 0;    // sideways movement in canvas widths (a slide)
  std::optional<LayerMix> mix;
  bool operator==(const ActiveLayer&) const = default;
};

// Whether a clip is on at t: start ≤ t + 0.0001 < start + dur.
bool clip_is_on(const Clip& clip, double t);

// t is the frame's timeline second; it is not clamped to the timeline.
std::vector<ActiveLayer> layers_at(const Project& project, double t);

}  // namespace fenn
