// Drawing hide boxes into a clip's work picture: pixelated or blurred rectangles and
// ellipses with hard edges. Every box reads a snapshot taken before the first one, so no
// hide sees another's work; a later box covers an earlier one where they overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "fenn-engine/compose/blur.h"
#include "fenn-engine/project/words.h"

namespace fenn {

// One hide as drawn at one time: middle x, y and size w, h in parts of the whole picture
// before the crop, strength 0..1. All seven fields take part in equality (NaN never equal).
struct HideBox {
  double x = 0.5, y = 0.5, w = 0.25, h = 0.15;
  double strength = 0.7;
  HideShape shape = HideShape::Rect;
  HideKind kind = HideKind::Pixel;
  bool operator==(const HideBox&) const = default;
};

// work: the crop rectangle of the picture, premultiplied; W × H the whole picture, (x0, y0)
// the crop's origin in it. Threads go to the blur.
void apply_hides(WorkPicture& work, const std::vector<HideBox>& boxes, uint32_t W, uint32_t H, uint64_t x0,
                 uint64_t y0, unsigned threads);
// The same with its buffers taken from (and given back to) `pool`.
void apply_hides(WorkPicture& work, const std::vector<HideBox>& boxes, uint32_t W, uint32_t H, uint64_t x0,
                 uint64_t y0, unsigned threads, WorkPool& pool);

// Cells across the box's shorter side for a pixelated hide: round(8 − 5 × strength).
double hide_cells(double strength);
// Sigma of a blurred hide whose shorter side is `small` work pixels.
double hide_sigma(double small, double strength);

}  // namespace fenn
