/*
 * Follows a patch of grey pixels from frame to frame by normalised correlation. A template is
 * sampled once from the box; then match_frame takes the tracker and one frame, searches coarsely
 * around the predicted place, refines the best candidates and writes place, scale, velocity and a
 * blended template back. Patches have zero mean and unit length, so their dot product is a
 * correlation between -1 and 1. Frames must come in order, because velocity is a step per call and
 * the run of misses is carried in the tracker.
 */
#include "fenn-engine/analysis/tracker.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace fenn {
namespace {

float dot(const Patch& a, const Patch& b) {
  const std::size_t n = std::min(a.size(), b.size());
  float sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// x must lie in 0..width - 1 and y in 0..height - 1, as the cast to unsigned has no check of its
// own. On the last column or row the neighbour falls back to the same pixel.
float bilinear(const GrayFrame& f, float x, float y) {
  const std::uint32_t x0 = static_cast<std::uint32_t>(x), y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(x0 + 1, f.width - 1), y1 = std::min(y0 + 1, f.height - 1);
  const float fx = x - float(x0), fy = y - float(y0);
  const float* row0 = &f.pixels[std::size_t(y0) * f.width];
  const float* row1 = &f.pixels[std::size_t(y1) * f.width];
  const float top = row0[x0] + (row0[x1] - row0[x0]) * fx;
  const float bottom = row1[x0] + (row1[x1] - row1[x0]) * fx;
  return top + (bottom - top) * fy;
}

}  // namespace

GrayFrame gray_from_bgra(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  GrayFrame g{width, height, std::vector<float>(std::size_t(width) * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = bgra + std::size_t(y) * stride;
    float* out = &g.pixels[std::size_t(y) * width];
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + 4 * std::size_t(x);
      out[x] = 0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0];
    }
  }
  return g;
}

bool sample_patch(const PatchGrid& grid, const GrayFrame& frame, Point2 c, float s, std::uint32_t step, Patch& out) {
  out.clear();
  if (frame.width == 0 || frame.height == 0 || step == 0) return false;
  const float left = c.x - s * grid.pw / 2, top = c.y - s * grid.ph / 2;
  // Samples sit in the middle of their cells, and the 0.5 taken off below turns a position into a
  // pixel index. With tw = 8, pw = 16, s = 1 and c.x = 20, dx is 2 and left is 12, so column 0
  // reads at 1 + 12 - 0.5 = 12.5.
  const float dx = s * grid.pw / float(grid.tw), dy = s * grid.ph / float(grid.th);
  const float max_x = float(frame.width - 1), max_y = float(frame.height - 1);
  for (std::uint32_t j = 0; j < grid.th; j += step) {
    const float raw_y = (float(j) + 0.5f) * dy + top - 0.5f;
    // A place that is no number (an infinite centre or scale) has no pixels to read; the
    // clamp below keeps every finite one inside the frame before bilinear() makes it whole.
    if (!std::isfinite(raw_y)) return out.clear(), false;
    const float y = std::clamp(raw_y, 0.0f, max_y);
    for (std::uint32_t i = 0; i < grid.tw; i += step) {
      const float raw_x = (float(i) + 0.5f) * dx + left - 0.5f;
      if (!std::isfinite(raw_x)) return out.clear(), false;
      out.push_back(bilinear(frame, std::clamp(raw_x, 0.0f, max_x), y));
    }
  }
  if (out.empty()) return false;
  float mean = 0;
  for (float v : out) mean += v;
  mean /= float(out.size());
  float spread = 0;
  for (float& v : out) {
    v -= mean;
    spread += v * v;
  }
  // This is the variance, so 9 means a deviation of 3 grey levels. Without the test a flat patch
  // would have its noise blown up to unit length, or be divided by 0. After this return `out`
  // holds values that are not normalised.
  if (spread / float(out.size()) < 9.0f) return false;
  const float norm = std::sqrt(spread);
  for (float& v : out) v /= norm;
  return true;
}

std::optional<Patch> make_template(const PatchGrid& grid, const GrayFrame& frame, Point2 centre) {
  Patch p;
  if (!sample_patch(grid, frame, centre, 1.0f, 1, p)) return std::nullopt;
  return p;
}

BoxTracker::BoxTracker(const PatchGrid& g, const Patch& templ, Point2 c)
    : first_template(templ), current_template(templ), grid(g), centre(c) {}

// Climbs from the start in rounds: a 5 x 5 grid of places, then two scales at the best place, then
// both steps are halved. The place steps are 1, 0.5, 0.25 and 0.125 pixels, so the centre moves at
// most 3.75 pixels along each axis.
Match refine_match(const GrayFrame& frame, const PatchGrid& grid, const Patch& templ, Point2 start, float scale) {
  Patch p;
  auto score_at = [&](Point2 at, float s) {
    return sample_patch(grid, frame, at, s, 1, p) ? dot(templ, p) : -1.0f;
  };
  Match best{start, scale, score_at(start, scale)};
  float pos_step = 1.0f, scale_step = 0.03f;
  while (pos_step >= 0.12f) {
    // The grid hangs on this fixed point; using best.centre would shift it whenever a better place
    // turns up.
    const Point2 round_start = best.centre;
    for (int b = -2; b <= 2; ++b) {
      for (int a = -2; a <= 2; ++a) {
        const Point2 at{round_start.x + float(a) * pos_step, round_start.y + float(b) * pos_step};
        const float v = score_at(at, best.scale);
        if (v > best.score) best.centre = at, best.score = v;
      }
    }
    for (float factor : {1.0f - scale_step, 1.0f + scale_step}) {
      const float s = factor * best.scale;
      const float v = score_at(best.centre, s);
      // A new scale has to win by a margin, so tiny gains don't make the size creep from frame to
      // frame.
      if (v > best.score + 0.003f) best.scale = s, best.score = v;
    }
    pos_step /= 2;
    scale_step /= 2;
  }
  return best;
}

MatchOutcome match_frame(BoxTracker& t, const GrayFrame& frame, double time_s) {
  const PatchGrid& grid = t.grid;
  const std::uint32_t step = std::min(grid.tw, grid.th) < 16 ? 1 : 2;

  // Search template: every step-th row and column of the current template, normalised again.
  Patch search;
  // These are the same rows and columns that sample_patch visits with this step, so `search` and
  // `p` line up sample by sample. Part of a normalised patch is no longer normalised itself.
  for (std::uint32_t j = 0; j < grid.th; j += step) {
    for (std::uint32_t i = 0; i < grid.tw; i += step) {
      const std::size_t at = std::size_t(j) * grid.tw + i;
      if (at < t.current_template.size()) search.push_back(t.current_template[at]);
    }
  }
  float mean = 0;
  for (float v : search) mean += v;
  if (!search.empty()) mean /= float(search.size());
  float sq = 0;
  for (float& v : search) {
    v -= mean;
    sq += v * v;
  }
  const float norm = std::max(std::sqrt(sq), 0.000001f);
  for (float& v : search) v /= norm;

  // At most 36 x 2.5 (the sixth miss ends the run); a grid size that is no number counts as small.
  const float reach = 0.55f * std::max(grid.pw, grid.ph);
  // The search widens by a quarter for each miss in the run: a 40 x 30 area has reach 22, so the
  // radius is 22 at first and 33 after two misses.
  const float radius = (reach >= 10.0f ? std::min(reach, 36.0f) : 10.0f) * (1.0f + 0.25f * float(std::min(t.misses, 6u)));
  const Point2 predicted{t.centre.x + t.velocity.x, t.centre.y + t.velocity.y};
  // Candidates for the fine search. A place within 4 pixels of a slot competes with that slot
  // alone, which keeps one broad peak from crowding out the others. The score -2 is below any
  // correlation and marks an empty slot.
  std::array<Match, 4> slots;
  slots.fill(Match{predicted, t.scale, -2.0f});
  const int n = static_cast<int>(std::ceil(radius / 2));
  Patch p;
  for (int b = -n; b <= n; ++b) {
    for (int a = -n; a <= n; ++a) {
      const Point2 at{predicted.x + 2.0f * float(a), predicted.y + 2.0f * float(b)};
      if (!sample_patch(grid, frame, at, t.scale, step, p)) continue;
      const float v = dot(search, p);
      Match* near = nullptr;
      for (Match& slot : slots) {
        if (std::fabs(at.x - slot.centre.x) <= 4.0f && std::fabs(at.y - slot.centre.y) <= 4.0f) {
          near = &slot;
          break;
        }
      }
      if (near) {
        if (v > near->score) *near = Match{at, t.scale, v};
      } else {
        Match* lowest = &slots[0];
        for (Match& slot : slots) {
          if (slot.score < lowest->score) lowest = &slot;
        }
        if (v > lowest->score) *lowest = Match{at, t.scale, v};
      }
    }
  }

  Match best{predicted, t.scale, -2.0f};
  bool filled = false;
  for (const Match& slot : slots) {
    if (slot.score <= -2.0f) continue;
    const Match refined = refine_match(frame, grid, t.current_template, slot.centre, slot.scale);
    if (!filled || refined.score > best.score) best = refined, filled = true;
  }
  if (filled) {
    // The current template is blended with what was found and can drift off the object; the first
    // one stays as it was made and pulls the match back. It is followed only when it lands within
    // 3 pixels and scores at least 0.7, since the object's look may have changed.
    const Match again = refine_match(frame, grid, t.first_template, best.centre, best.scale);
    if (std::fabs(again.centre.x - best.centre.x) <= 3.0f && std::fabs(again.centre.y - best.centre.y) <= 3.0f &&
        again.score >= 0.7f) {
      best.centre = again.centre;
      best.scale = again.scale;
      best.score = std::max(best.score, again.score);
    }
  }

  const bool outside = best.centre.x < 0 || best.centre.y < 0 || best.centre.x > float(frame.width) ||
                       best.centre.y > float(frame.height);
  const bool miss = best.score < 0.55f || best.scale < 0.2f || best.scale > 5.0f;
  if (!outside && !miss) {
    // After misses the distance spans several frames and would overstate the step per frame, so
    // the old velocity is kept. Otherwise it is smoothed: a move of 10 after a velocity of 5 gives
    // 8.
    if (t.misses == 0) {
      t.velocity = {0.6f * (best.centre.x - t.centre.x) + 0.4f * t.velocity.x,
                    0.6f * (best.centre.y - t.centre.y) + 0.4f * t.velocity.y};
    }
    t.misses = 0;
    t.centre = best.centre;
    t.scale = best.scale;
    t.last_score = best.score;
    // Only a clear match is blended in, so a half-covered object doesn't spoil the template. The
    // blend is scaled back to unit length to keep later scores comparable.
    if (best.score >= 0.75f && sample_patch(grid, frame, best.centre, best.scale, 1, p)) {
      const std::size_t len = std::min(p.size(), t.current_template.size());
      t.current_template.resize(len);
      float length = 0;
      for (std::size_t i = 0; i < len; ++i) {
        t.current_template[i] = 0.6f * t.current_template[i] + 0.4f * p[i];
        length += t.current_template[i] * t.current_template[i];
      }
      const float div = std::max(std::sqrt(length), 0.000001f);
      for (float& v : t.current_template) v /= div;
    }
    return {MatchOutcome::Kind::Found, best, 0};
  }
  // A miss leaves centre, scale, velocity and templates alone, so the next call searches around
  // the same predicted place.
  if (t.misses == 0) t.first_miss_s = time_s;
  ++t.misses;
  // A best place outside the frame ends the run at once; otherwise five misses in a row are let
  // pass and the sixth is Lost.
  if (outside || t.misses > 5) return {MatchOutcome::Kind::Lost, best, t.first_miss_s};
  return {MatchOutcome::Kind::Missed, best, 0};
}

}  // namespace fenn
