// ClipFrame: what a clip worker hands the video thread for one output frame: the picture to
// draw (shared, read-only, effects and hides already applied) and how it is placed, or the
// worker's failure. The video thread keeps the latest one of each clip by (track, clip).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "fenn-engine/io/error.h"
#include "fenn-engine/io/picture.h"

namespace fenn {

enum class ClipFrameKind : std::uint8_t {
  Placed,   // placed by the clip's own settings (videos, pictures, texts moved by keys)
  Canvas,   // a text drawn for the whole canvas: at `origin`, sized by `scale`, unturned
  Failure,  // `error` holds the worker's failure; the other fields mean nothing
};

struct ClipXY {
  double x = 0;
  double y = 0;
  bool operator==(const ClipXY&) const = default;
};

struct ClipFrame {
  ClipFrameKind kind = ClipFrameKind::Placed;
  ClipXY origin;            // Canvas: output pixel of the picture's top-left corner
  ClipXY scale{1, 1};       // Canvas: output pixels per picture pixel, across and down
  bool keyed = false;       // Placed text whose place, size or turn comes from keys
  ClipXY offset;            // keyed: trimmed middle minus drawn middle, in drawn pixels
  ClipXY size;              // keyed: trimmed picture's width and height, in drawn pixels
  double drawn_scale = 1;   // keyed: the scale at which the text was drawn
  std::shared_ptr<const Picture> picture;
  std::optional<EngineError> error;  // Failure only
};

// (track index, clip index) in the project's lists.
using ClipKey = std::pair<std::uint64_t, std::uint64_t>;
// One output frame's pictures, as the video thread gathers them.
using ClipFrameTable = std::map<ClipKey, ClipFrame>;

}  // namespace fenn
