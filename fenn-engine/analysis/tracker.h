// The box tracker: follows a template taken from a box from one grey frame to the next,
// with a coarse search on a grid around the predicted place and a fine search in
// position and scale. Every position is in grey-frame pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fenn {

struct GrayFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> pixels;  // 0.299 R + 0.587 G + 0.114 B on the 0..255 scale, row after row
};

// Grey values of packed 8-bit B, G, R, A rows (alpha ignored).
GrayFrame gray_from_bgra(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                         std::size_t stride);

struct PatchGrid {
  std::uint32_t tw = 8, th = 8;  // sample columns and rows, each 8..56
  float pw = 0, ph = 0;          // area covered at scale 1
};

struct Point2 {
  float x = 0, y = 0;
};

using Patch = std::vector<float>;  // zero-mean, unit length

// Fills `out` with the grid's samples around the centre; false when the patch has too little
// detail (a spread below 3 grey levels) or no samples.
bool sample_patch(const PatchGrid& grid, const GrayFrame& frame, Point2 centre, float scale, std::uint32_t step,
                  Patch& out);
std::optional<Patch> make_template(const PatchGrid& grid, const GrayFrame& frame, Point2 centre);

struct Match {
  Point2 centre;
  float scale = 1;
  float score = -1;
};

Match refine_match(const GrayFrame& frame, const PatchGrid& grid, const Patch& templ, Point2 centre, float scale);

struct MatchOutcome {
  enum class Kind { Found, Missed, Lost };
  Kind kind = Kind::Missed;
  Match match;              // when found
  double first_miss_s = 0;  // when lost: the time of the first miss of the run
};

struct BoxTracker {
  Patch first_template;
  Patch current_template;
  PatchGrid grid;
  Point2 centre;
  float scale = 1.0f;
  float last_score = 1.0f;
  Point2 velocity;
  std::uint32_t misses = 0;
  double first_miss_s = 0;

  BoxTracker(const PatchGrid& grid, const Patch& templ, Point2 centre);
};

MatchOutcome match_frame(BoxTracker& tracker, const GrayFrame& frame, double time_s);

}  // namespace fenn
