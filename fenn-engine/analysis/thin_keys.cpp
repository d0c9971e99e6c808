/*
 * Thins a run of timed boxes to the keys that linear interpolation needs, and picks a reduced
 * frame size for following a box. For thinning, the ends and long gaps set fixed anchors, and the
 * stretches between them are split at their worst key until the error is within e pixels.
 */
#include <algorithm>
#include <cmath>

#include "fenn-engine/analysis/follow.h"

namespace fenn {
namespace {

// Keeps the key farthest from the straight line between a and b, then does the same on both sides
// of it. With W = 1000, x of 0, 0.3 and 0.2 at times 0, 1 and 2 puts the middle key 200 pixels off
// the line's 0.1.
void keep_between(const std::vector<BoxKey>& k, std::size_t a, std::size_t b, double W, double H, double e,
                  std::vector<bool>& keep) {
  if (a + 1 >= b) return;
  const double span = k[b].t - k[a].t;
  double worst = -1;
  std::size_t at = 0;
  for (std::size_t j = a + 1; j < b; ++j) {
    // Keys that share one time would divide by 0; they are measured against the first box instead.
    const double u = span != 0 ? (k[j].t - k[a].t) / span : 0.0;
    auto lerp = [u](double p, double q) { return p + (q - p) * u; };
    const Box2 &p = k[a].box, &q = k[b].box, &m = k[j].box;
    const double err = std::max({std::fabs(m.x - lerp(p.x, q.x)) * W, std::fabs(m.y - lerp(p.y, q.y)) * H,
                                 std::fabs(m.w - lerp(p.w, q.w)) * W, std::fabs(m.h - lerp(p.h, q.h)) * H});
    if (err > e && err > worst) worst = err, at = j;
  }
  if (worst < 0) return;
  keep[at] = true;
  keep_between(k, a, at, W, H, e, keep);
  keep_between(k, at, b, W, H, e, keep);
}

}  // namespace

std::vector<BoxKey> thin_keys(const std::vector<BoxKey>& keys, double W, double H, double e, double gap) {
  if (keys.size() <= 2) return keys;
  std::vector<bool> keep(keys.size(), false);
  keep.front() = keep.back() = true;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    // Both ends of a long gap stay, so no simplified line runs across it.
    if (keys[i + 1].t - keys[i].t > gap) keep[i] = keep[i + 1] = true;
  }
  // Every run between two anchors is simplified on its own; anchors found inside a run
  // split it further.
  std::vector<std::size_t> anchors;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keep[i]) anchors.push_back(i);
  }
  for (std::size_t i = 0; i + 1 < anchors.size(); ++i) keep_between(keys, anchors[i], anchors[i + 1], W, H, e, keep);
  std::vector<BoxKey> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keep[i]) out.push_back(keys[i]);
  }
  return out;
}

WorkSize follow_work_size(std::uint32_t W, std::uint32_t H, const Box2& box) {
  const double bw = std::max(box.w * W, 2.0), bh = std::max(box.h * H, 2.0);
  // Leaves the box at least 16 pixels on its short side and 48 on its long one, without enlarging.
  // A 100 x 60 box gives max(0.27, 0.48) = 0.48, so 1920 x 1080 becomes 922 x 518.
  double s = std::min(1.0, std::max(16.0 / std::min(bw, bh), 48.0 / std::max(bw, bh)));
  if (!(s > 0)) s = 1;  // a size that is no number: the video's own
  // s <= 1, so each side stays within the video's 32-bit one.
  return {static_cast<std::uint32_t>(std::max(16.0, std::round(s * W))),
          static_cast<std::uint32_t>(std::max(16.0, std::round(s * H)))};
}

}  // namespace fenn
