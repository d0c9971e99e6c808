/*
 * Covers boxes of a work picture in place, either with coarse cells of averaged colour or with a
 * Gaussian blur. A first pass over the boxes finds the rectangle they read, which is copied once;
 * a second pass draws each box from that copy into the picture. Boxes therefore do not see each
 * other's output, and where two overlap the later one in the list wins. Box centres and sizes are
 * fractions of the W × H canvas, and (x0, y0) is the canvas position of the picture's first pixel.
 */
#include "fenn-engine/compose/hide_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fenn-engine/compose/num.h"

namespace fenn {

// Cells across the box's shorter side: 8 at strength 0, 3 at strength 1, so cells grow with
// strength.
double hide_cells(double strength) { return js_round(8.0 - 5.0 * strength); }
double hide_sigma(double small, double strength) { return small * (0.18 + 0.22 * strength); }

namespace {

// [lo, hi) of work pixels for a box edge pair, clamped to [0, len).
void range_of(double from, double to, uint64_t len, uint64_t& lo, uint64_t& hi) {
  // Rounding outwards keeps partly covered pixels: 2.3 to 5.1 gives [2, 6). A box beyond the
  // picture ends with lo >= hi, which callers take as empty.
  double a = std::max(std::floor(from), 0.0);
  double b = std::min(std::ceil(to), double(len));
  lo = sat_u64(a);
  hi = sat_u64(b);
}

// dx and dy are offsets from the centre in half sizes, so 1.0 is the edge on either axis.
bool inside(HideShape shape, double dx, double dy) {
  if (shape == HideShape::Ellipse) return dx * dx + dy * dy <= 1.0;
  return std::max(std::fabs(dx), std::fabs(dy)) <= 1.0;
}

// len must be at least 1, or len - 1 would wrap. The negated test also sends NaN to 0.
uint64_t clamp_index(double v, uint64_t len) {
  double f = std::floor(v);
  if (!(f > 0)) return 0;
  return std::min<uint64_t>(sat_u64(f), len - 1);
}

}  // namespace

void apply_hides(WorkPicture& work, const std::vector<HideBox>& boxes, uint32_t W, uint32_t H, uint64_t x0,
                 uint64_t y0, unsigned threads) {
  WorkPool pool;
  apply_hides(work, boxes, W, H, x0, y0, threads, pool);
}

void apply_hides(WorkPicture& work, const std::vector<HideBox>& boxes, uint32_t W, uint32_t H, uint64_t x0,
                 uint64_t y0, unsigned threads, WorkPool& pool) {
  if (boxes.empty() || work.width == 0 || work.height == 0) return;
  const uint64_t ww = work.width, wh = work.height;
  // The snapshot holds only the rectangle the boxes read: each box's region, grown by its
  // blur reach or by two cells for the pixel cells' samples.
  uint64_t sx0 = ww, sy0 = wh, sx1 = 0, sy1 = 0;
  for (const HideBox& box : boxes) {
    const double cx = box.x * double(W) - double(x0), cy = box.y * double(H) - double(y0);
    const double hw = box.w * double(W) / 2.0, hh = box.h * double(H) / 2.0;
    uint64_t c0, c1, r0, r1;
    range_of(cx - hw, cx + hw, ww, c0, c1);
    range_of(cy - hh, cy + hh, wh, r0, r1);
    if (c0 >= c1 || r0 >= r1) continue;
    const double small = 2.0 * std::min(hw, hh);
    // The blur's extra pixel keeps this reach above the margin copied when drawing: a shorter side
    // of 100 at strength 0.5 has sigma 29, so 74 here against 73 there.
    const double reach = box.kind == HideKind::Pixel ? 2 * std::max(small / hide_cells(box.strength), 1.0) + 2
                                                     : std::ceil(2.5 * hide_sigma(small, box.strength)) + 1;
    uint64_t a0, a1, b0, b1;
    range_of(cx - hw - reach, cx + hw + reach, ww, a0, a1);
    range_of(cy - hh - reach, cy + hh + reach, wh, b0, b1);
    sx0 = std::min(sx0, a0);
    sx1 = std::max(sx1, a1);
    sy0 = std::min(sy0, b0);
    sy1 = std::max(sy1, b1);
  }
  // Still at the starting values when no box touches the picture.
  if (sx0 >= sx1 || sy0 >= sy1) return;
  WorkPicture snap = pool.take(sx1 - sx0, sy1 - sy0);
  for (uint64_t y = sy0; y < sy1; ++y) std::memcpy(snap.row(y - sy0), work.row(y) + 4 * sx0, 4 * snap.width);
  // A pixel of the snapshot by work coordinates (always inside the rectangle above).
  auto at = [&](uint64_t x, uint64_t y) { return snap.row(y - sy0) + 4 * (x - sx0); };
  // Sample points at the middles of a cell's four quarters, used on both axes.
  static constexpr double kQ[4] = {0.125, 0.375, 0.625, 0.875};
  for (const HideBox& box : boxes) {
    const double cx = box.x * double(W) - double(x0), cy = box.y * double(H) - double(y0);
    const double hw = box.w * double(W) / 2.0, hh = box.h * double(H) / 2.0;
    uint64_t c0, c1, r0, r1;
    range_of(cx - hw, cx + hw, ww, c0, c1);
    range_of(cy - hh, cy + hh, wh, r0, r1);
    if (c0 >= c1 || r0 >= r1) continue;
    const double small = 2.0 * std::min(hw, hh);

    if (box.kind == HideKind::Pixel) {
      const double cell = std::max(small / hide_cells(box.strength), 1.0);
      for (uint64_t py = r0; py < r1; ++py) {
        const double dy = (double(py) + 0.5 - cy) / hh;
        // Cells are counted from the box's centre, so indices go negative above and left of it.
        // With cell 20 and cy 200, row 185 falls in cell -1, whose first sample row is 182.
        const double j = std::floor((double(py) + 0.5 - cy) / cell);
        uint64_t rows[4];
        for (int q = 0; q < 4; ++q) rows[q] = clamp_index((j + kQ[q]) * cell + cy, wh);
        uint8_t* out = work.row(py);
        bool have = false;
        double cur_i = 0;
        uint8_t colour[4] = {0, 0, 0, 0};
        for (uint64_t px = c0; px < c1; ++px) {
          const double dx = (double(px) + 0.5 - cx) / hw;
          if (!inside(box.shape, dx, dy)) continue;
          const double i = std::floor((double(px) + 0.5 - cx) / cell);
          // The flag is needed because 0 is itself a valid cell index. It resets on each row, as
          // the sample rows may have changed.
          if (!have || i != cur_i) {  // a new cell along the row: its mean of 16 samples
            uint32_t sum[4] = {0, 0, 0, 0};
            uint64_t cols[4];
            for (int q = 0; q < 4; ++q) cols[q] = clamp_index((i + kQ[q]) * cell + cx, ww);
            for (int a = 0; a < 4; ++a)
              for (int b = 0; b < 4; ++b) {
                const uint8_t* sp = at(cols[b], rows[a]);
                for (int n = 0; n < 4; ++n) sum[n] += sp[n];
              }
            // Adding 8 rounds to nearest: a sum of 40 gives 3. The largest sum, 4080, still gives
            // 255.
            for (int n = 0; n < 4; ++n) colour[n] = uint8_t((sum[n] + 8) >> 4);
            have = true;
            cur_i = i;
          }
          std::memcpy(out + 4 * px, colour, 4);
        }
      }
      continue;
    }

    // Blur: only the box's region grown by 2.5 sigma is blurred, out of the snapshot.
    const double sigma = hide_sigma(small, box.strength);
    // The margin lets pixels near the box's edge blend with real surroundings, except where the
    // picture itself ends.
    const double grown = std::ceil(2.5 * sigma);
    uint64_t g0, g1, h0, h1;
    range_of(cx - hw - grown, cx + hw + grown, ww, g0, g1);
    range_of(cy - hh - grown, cy + hh + grown, wh, h0, h1);
    WorkPicture region = pool.take(g1 - g0, h1 - h0);
    for (uint64_t y = h0; y < h1; ++y)
      std::memcpy(region.row(y - h0), at(g0, y), 4 * (g1 - g0));
    WorkPicture blurred = gaussian_blur_bands(region, sigma, threads, pool);
    pool.give(std::move(region));
    for (uint64_t py = r0; py < r1; ++py) {
      const double dy = (double(py) + 0.5 - cy) / hh;
      uint8_t* out = work.row(py);
      const uint8_t* src = blurred.row(py - h0);
      for (uint64_t px = c0; px < c1; ++px) {
        const double dx = (double(px) + 0.5 - cx) / hw;
        // The whole rectangle was blurred, but pixels outside the shape, such as an ellipse's
        // corners, keep their work colour.
        if (inside(box.shape, dx, dy)) std::memcpy(out + 4 * px, src + 4 * (px - g0), 4);
      }
    }
    pool.give(std::move(blurred));
  }
  // Returned only now, since every box reads from it.
  pool.give(std::move(snap));
}

}  // namespace fenn
