// One baked stage of a clip's colour grade as the compositor uses it: a 33x33x33 RGBA table and
// the optional window of the picture it works on; and the check that turns a decoded table into a
// stage. Shared read-only by every frame of an export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"
#include "fenn-engine/project/words.h"

namespace fenn {

// 33 entries a side; entry (r, g, b) lies at byte (r + 33 g + 1089 b) * 4: red, green, blue, stays.
inline constexpr std::size_t kGradeSide = 33;
inline constexpr std::size_t kGradeTableBytes = kGradeSide * kGradeSide * kGradeSide * 4;  // 143748

// The part of the picture one grade stage works on; x, y, w, h in parts of the whole picture.
struct Window {
  WindowShape shape = WindowShape::Ellipse;
  double x = 0;  // middle
  double y = 0;
  double w = 0;  // full size
  double h = 0;
  double rot = 0;   // degrees
  double soft = 0;  // width of the soft edge
  bool invert = false;

  static ReadResult<Window> deserialize(const Json& value);
  bool operator==(const Window&) const = default;
};

struct GradeStage {
  std::optional<Window> window;
  std::vector<std::uint8_t> lut;  // kGradeTableBytes
  bool hasAlpha = false;          // some entry's fourth byte is not 255

  bool operator==(const GradeStage&) const = default;
};

inline constexpr const char* kGradeWrongSize = "A color grade is the wrong size, so nothing was exported.";
inline constexpr const char* kGradeBadWindow =
    "A window in a color grade makes no sense, so nothing was exported.";

// Fails with kGradeWrongSize when the table is not kGradeTableBytes long, then with kGradeBadWindow
// when any of the window's x, y, w, h, rot, soft is not finite (no range test). The failure is the
// finished sentence the person sees (an engine error of kind Project carries it as it stands).
ReadResult<GradeStage> check_grade(std::vector<std::uint8_t> table, std::optional<Window> window);

}  // namespace fenn
