// Composing one output frame: the canvas is filled with the background and every layer is
// laid over it bottom first, resampled to its place, size, turn and flips, shaded by its
// colour steps and blended with its opacity and blend mode. Rows are drawn in bands on
// threads; each band writes only its own rows, so the result equals one band byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fenn-engine/compose/grade.h"
#include "fenn-engine/compose/layer.h"
#include "fenn-engine/io/picture.h"

namespace fenn {

enum class Way : uint8_t {
  Exact,   // the picture's own pixels at a whole-pixel offset (dx, dy)
  Table,   // upright, resampled through one column tap per canvas column
  Turned,  // turned by any other angle, sampled per pixel
};

// Byte offsets of a canvas column's two source pixels and the second one's weight (0..256).
struct ColumnTap {
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t w = 0;
};

// One layer made ready for one frame; read by every band, changed by none.
struct PreparedLayer {
  const Layer* layer = nullptr;
  uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the canvas columns and rows it may touch
  Way way = Way::Table;
  int64_t dx = 0, dy = 0;         // Exact
  std::vector<ColumnTap> taps;    // Table: one per column from x0 to x1
  double c = 1, s = 0;            // Turned: cos θ, sin θ
  LayerShade shade;
  float alpha = 1;                // min(layer alpha, 1)
  bool flipH = false, flipV = false;  // effective (a half turn toggles both)
};

// The prepared layer, or none when it draws nothing (off the canvas, no size, no alpha,
// a position or turn that is not a number, an empty picture).
std::optional<PreparedLayer> prepare_layer(const Layer& layer, uint32_t canvas_width);

// The layer's picture sampled at (lx, ly) from the layer's middle in its own upright frame,
// bilinear, colour weighted by alpha; A is multiplied by coverage. Writes B, G, R, A.
void sample_span(const PreparedLayer& p, double lx, double ly, double coverage, uint8_t out[4]);

// Lays `count` shaded layer pixels over as many canvas pixels; the canvas alpha byte is only
// changed by the whole copy of an opaque full-alpha normal layer.
void blend_layer(Blend mode, uint8_t* canvas, const uint8_t* layer, uint64_t count, float alpha, bool opaque);

// Scratch rows of one band, grown as needed and reused for every row and layer.
struct BandScratch {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> row16;
};

// Draws canvas rows [row0, row1).
void render_band(Picture& canvas, std::array<uint8_t, 3> rgb, const std::vector<PreparedLayer>& layers,
                 uint64_t row0, uint64_t row1, BandScratch& scratch);

// Fills the canvas with the background (R, G, B) and draws the layers bottom first on
// max(threads, 1) bands; sets the canvas's opaque flag.
void compose_frame(Picture& canvas, std::array<uint8_t, 3> rgb, const std::vector<Layer>& layers,
                   unsigned threads);

}  // namespace fenn
