// The colour steps of one layer on one canvas row, in this fixed order: look matrix, grade
// stages (each with its window), vignette, film grain, mix toward black or white. Grade
// tables are 33 × 33 × 33 RGBA, read trilinearly in 16-bit fixed point.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fenn-engine/compose/layer.h"
#include "fenn-engine/project/grade_stage.h"

namespace fenn {

enum class StageWindow : uint8_t { None, Window, Inverted };

// A plain stage's table with the step along red done ahead for every red byte (made once per
// table and shared; see grade.cpp).
struct RedPairs;
// A layer's vignette factors for its rows, kept from frame to frame (see grade.cpp).
struct VignetteRows;

// One stage prepared for one layer and frame: the window's canvas mapping
// u = ua + ub × X + uc × Y, v = va + vb × X + vc × Y, with (X, Y) a pixel's centre.
struct PreparedStage {
  const GradeStage* stage = nullptr;
  double ua = 0, ub = 0, uc = 0, va = 0, vb = 0, vc = 0;
  double soft = 0.001;  // 0.001..1
  bool rect = false;
  StageWindow kind = StageWindow::None;
  // For the one plain stage of a layer on a processor with AVX2: its table read ahead along red.
  std::shared_ptr<const RedPairs> redPairs;
};

// f = fa + fb × X + fc × Y, g likewise: −1..1 across the layer's used rectangle.
struct VignetteMap {
  double fa = 0, fb = 0, fc = 0, ga = 0, gb = 0, gc = 0;
};

// Everything the colour steps read, made once per layer and frame, shared by every band.
struct LayerShade {
  std::optional<LookMatrix> look;
  std::vector<PreparedStage> stages;
  bool stagesAlpha = false;  // some stage has a "stays" byte below 255
  float vignette = 0;
  VignetteMap vignetteMap;
  std::shared_ptr<VignetteRows> vignetteRows;  // set by keep_vignette_rows
  std::optional<LayerGrain> grain;
  bool mixOn = false;
  float mixGrey = 0;
  float mixPart = 0;

  bool shades() const { return look || !stages.empty() || vignette > 0 || grain || mixOn; }
};

// The layer's colour steps for the canvas. (s, c) = (sin θ, cos θ) of the turn for a turned
// layer and (0, 1) for an upright one; flips are the effective ones.
LayerShade prepare_shade(const Layer& layer, double s, double c, bool flipH, bool flipV);

// For a layer that covers the canvas columns [x0, x1) on every row of [y0, y1): its vignette
// factors are kept (for the last few such layers) and made once rather than on every frame.
void keep_vignette_rows(LayerShade& shade, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1);

// Shades `count` pixels (B, G, R, A) starting at canvas column x0 on row y, in place.
// opaque: treat every pixel of the span as opaque.
void apply_look_and_grades(const LayerShade& shade, uint8_t* span, uint64_t count, uint64_t x0, uint64_t y,
                           bool opaque);
// The same, always in the build for any processor (apply_look_and_grades takes a build for the
// processor's wider vectors where there is one); both give the same bytes.
void apply_look_and_grades_portable(const LayerShade& shade, uint8_t* span, uint64_t count, uint64_t x0,
                                    uint64_t y, bool opaque);

// One stage's table read at 16-bit colour (R16, G16, B16 = byte × 256) for the bytes 0..3;
// `bytes` says how many of them (3, or 4 with the stays byte). Values in 16-bit (×256).
void grade_lookup(const uint8_t* lut, uint32_t r16, uint32_t g16, uint32_t b16, int bytes, uint32_t out16[4]);

// 256 × 256 bytes of noise, row-major, made once per process.
const std::array<uint8_t, 65536>& grain_table();
std::array<uint8_t, 65536> make_grain_table();

}  // namespace fenn
