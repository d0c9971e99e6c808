// A clip's effects on one picture before placement: the crop rectangle is made
// premultiplied, blurred, sharpened, given a glow, its hides drawn, and written back into a
// full-size copy with straight alpha. Sizes scale with the crop's shorter side (`side`), so
// an effect looks the same at every export size.
#pragma once

#include <cstdint>
#include <vector>

#include "fenn-engine/compose/blur.h"
#include "fenn-engine/compose/hide_draw.h"
#include "fenn-engine/io/picture.h"

namespace fenn {

struct Crop;

// What is done to one clip's picture at one time; amounts 0..1 (the caller clamps).
// Equal jobs compare equal field by field; a NaN is never equal.
struct FxJob {
  std::vector<HideBox> boxes;
  double blur = 0;
  double sharpen = 0;
  double glow = 0;
  bool operator==(const FxJob&) const = default;
};

// The crop rectangle in picture pixels (never empty) and `side`.
struct FxRect {
  uint64_t x0 = 0, y0 = 0, w = 1, h = 1;
  double side = 1;
};
// From the crop fractions left, top, right, bottom: non-finite count as 0, each kept in 0..0.999.
FxRect fx_rect(uint32_t W, uint32_t H, double l, double t, double r, double b);

// Sharpen distance: whole pixels n and fraction f in 256ths.
struct SharpenStep {
  uint32_t n = 0;
  uint32_t f = 0;
};
SharpenStep sharpen_step(double side);

// A new W × H picture (stride 4 × W, the input's opaque flag) with the effects worked
// inside the crop; pixels outside it are the source's byte for byte. Never fails.
Picture apply_fx(const Picture& picture, const Crop& crop, const FxJob& job, unsigned threads);
Picture apply_fx_sides(const Picture& picture, double l, double t, double r, double b, const FxJob& job,
                       unsigned threads);
// The same with the work pictures taken from (and given back to) `pool`, kept by the caller
// across the pictures of one clip.
Picture apply_fx(const Picture& picture, const Crop& crop, const FxJob& job, unsigned threads, WorkPool& pool);
Picture apply_fx_sides(const Picture& picture, double l, double t, double r, double b, const FxJob& job,
                       unsigned threads, WorkPool& pool);
// The same written into `out` (not `picture`), whose buffer is reused when it has the size: every
// byte is written, the crop's by the effects and the rest from the source.
void apply_fx_into(const Picture& picture, const Crop& crop, const FxJob& job, unsigned threads, WorkPool& pool,
                   Picture& out);
void apply_fx_sides_into(const Picture& picture, double l, double t, double r, double b, const FxJob& job,
                         unsigned threads, WorkPool& pool, Picture& out);

// The row passes; each fills output rows [row0, row1).
void first_pass(const Picture& src, const FxRect& rect, WorkPicture& out, uint64_t row0, uint64_t row1);
void sharpen_pass(const WorkPicture& src, SharpenStep step, float k, WorkPicture& out, uint64_t row0,
                  uint64_t row1);
void bright_pass(const WorkPicture& src, WorkPicture& out, uint64_t row0, uint64_t row1);
// The glow's lift for every pair (work byte c, soft byte g) at one amount: entry c × 256 + g.
std::vector<uint8_t> glow_table(float glow);
void glow_pass(const WorkPicture& src, const WorkPicture& soft, const std::vector<uint8_t>& table, WorkPicture& out,
               uint64_t row0, uint64_t row1);

}  // namespace fenn
