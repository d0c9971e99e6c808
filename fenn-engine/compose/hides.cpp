/*
 * Finds the boxes a clip's hides occupy at one file second: hide_boxes_at asks box_at for each box
 * at that time, drops unusable ones and turns strength from percent into 0..1.
 */
#include "fenn-engine/compose/hides.h"

#include <algorithm>
#include <cmath>

#include "fenn-engine/compose/num.h"

namespace fenn {

Box2 box_at(const Hide& hide, double t) {
  if (!hide.keys || hide.keys->empty()) return hide.box;
  const std::vector<BoxKey>& k = *hide.keys;
  const size_t n = k.size();
  // Index of the first key later than t. With keys at 0, 2, 2, 5 and t = 2 it is 3, so the second
  // key at 2 starts the stretch.
  const size_t i = size_t(std::upper_bound(k.begin(), k.end(), t, [](double v, const BoxKey& key) { return v < key.t; }) -
                          k.begin());
  const BoxKey& a = k[i > 0 ? i - 1 : 0];
  const BoxKey& b = k[std::min(i, n - 1)];
  // Past either end a and b are the same key, so u stays 0 and nothing divides by zero.
  const double u = a.t < b.t ? clamp_d((t - a.t) / (b.t - a.t), 0, 1) : 0.0;
  return {a.box.x + (b.box.x - a.box.x) * u, a.box.y + (b.box.y - a.box.y) * u,
          a.box.w + (b.box.w - a.box.w) * u, a.box.h + (b.box.h - a.box.h) * u};
}

std::vector<HideBox> hide_boxes_at(const std::optional<std::vector<Hide>>& hides, double t) {
  std::vector<HideBox> out;
  if (!hides) return out;
  const size_t n = std::min(hides->size(), kMostHides);
  for (size_t i = 0; i < n; ++i) {
    const Hide& h = (*hides)[i];
    const Box2 b = box_at(h, t);
    if (!std::isfinite(b.x) || !std::isfinite(b.y)) continue;
    if (!(std::isfinite(b.w) && b.w > 0) || !(std::isfinite(b.h) && b.h > 0)) continue;
    const double s = std::isfinite(h.strength) ? clamp_d(h.strength / 100, 0, 1) : 0.0;
    out.push_back(HideBox{b.x, b.y, b.w, b.h, s, h.shape, h.kind});
  }
  return out;
}

}  // namespace fenn
