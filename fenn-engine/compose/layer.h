// Layer placement: each active layer of a frame becomes a draw record with everything the
// compositor needs (picture, used rectangle, middle, size, turn, flips, look matrix, grade
// stages, vignette, grain, mix, opacity, blend); and the clip look's 3 × 4 colour matrix.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "fenn-engine/compose/layers.h"
#include "fenn-engine/export/clip_frame.h"
#include "fenn-engine/export/plan.h"
#include "fenn-engine/io/picture.h"
#include "fenn-engine/project/grade_stage.h"
#include "fenn-engine/project/picture.h"

namespace fenn {

enum class Blend : uint8_t { Normal = 0, Screen = 1, Multiply = 2, Overlay = 3, Add = 4 };

// "screen", "multiply", "overlay", "add" give their modes; any other word (other case too) normal.
Blend blend_of_word(std::string_view word);

// A rectangle in picture pixels.
struct PixelRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

struct LayerGrain {
  float amount = 0;     // 0..1
  double cell = 1;      // canvas pixels a grain
  uint32_t shiftX = 0;  // 0..255, moves the tile every frame
  uint32_t shiftY = 0;
  bool operator==(const LayerGrain&) const = default;
};

// Rows for red, green and blue, each (r, g, b, offset); applied to colours in 0..1.
using LookMatrix = std::array<float, 12>;

struct Layer {
  std::shared_ptr<const Picture> picture;
  PixelRect crop;     // the used rectangle of the picture
  double cx = 0;      // middle of the used rectangle on the canvas
  double cy = 0;
  double w = 0;       // drawn size before turning, canvas pixels
  double h = 0;
  double rot = 0;     // degrees, clockwise on the screen
  bool flipH = false; // mirrors before turning
  bool flipV = false;
  std::optional<LookMatrix> look;
  const std::vector<GradeStage>* grade = nullptr;  // the request's stages; none when null
  double aspect = 1;   // media width ÷ height, for grade windows
  float vignette = 0;  // 0..1
  std::optional<LayerGrain> grain;
  std::optional<LayerMix> mix;
  double alpha = 1;
  Blend blend = Blend::Normal;
};

// None when all five numbers are exactly 0; otherwise brightness, contrast, saturation,
// warmth and fade (each kept in −100..100) folded into one matrix.
std::optional<LookMatrix> look_matrix(const Look& look);

// What placement reads for one frame: the plan (canvas size, request, media sizes), the
// frame's timeline second and the clip pictures gathered for it.
struct PlaceFrame {
  const ExportPlan* plan = nullptr;
  double t = 0;
  const ClipFrameTable* frames = nullptr;
};

// The layer of one active layer, or none when its clip has no picture in the table.
std::optional<Layer> place_layer(const PlaceFrame& frame, const ActiveLayer& active);
// Every active layer in order, those without a picture passed over.
std::vector<Layer> place_layers(const PlaceFrame& frame, const std::vector<ActiveLayer>& active);

}  // namespace fenn
