/*
 * Evaluates keyed settings: clip_values_at starts from the clip's own numbers and overwrites those
 * whose key list yields a value from key_value_at, which shapes its progress between two keys with
 * eased.
 */
#include "fenn-engine/compose/keys.h"

namespace fenn {

double eased(Ease ease, double u) {
  switch (ease) {
    case Ease::Linear: return u;
    case Ease::In: return u * u;
    case Ease::Out: return 1 - (1 - u) * (1 - u);
    case Ease::Both: return (3 - 2 * u) * u * u;
    case Ease::Hold: return 0;
  }
  return u;
}

std::optional<double> key_value_at(std::span<const Key> keys, double t) {
  if (keys.empty()) return std::nullopt;
  if (t <= keys.front().t) return keys.front().v;
  if (t >= keys.back().t) return keys.back().v;
  // Seeks the first key later than t. With keys at 0, 1, 1, 3 and t = 1 the stretch runs from the
  // second key at 1 to the one at 3.
  size_t i = 0;
  while (i < keys.size() && !(keys[i].t > t)) ++i;
  if (i == keys.size()) i = keys.size() - 1;
  if (i == 0) i = 1;
  const Key& a = keys[i - 1];
  const Key& b = keys[i];
  const double u = b.t > a.t ? (t - a.t) / (b.t - a.t) : 1.0;
  // From 0 to 10 at u = 0.5, In gives 2.5 and Out 7.5; Hold stays at a.v until b's time.
  return a.v + (b.v - a.v) * eased(a.ease, u);
}

KeyedValues clip_values_at(const Clip& clip, double t) {
  KeyedValues v{clip.x, clip.y, clip.scale, clip.rot, clip.opacity};
  if (!clip.keys) return v;
  const Keys& k = *clip.keys;
  const double s = t - clip.start;
  auto take = [s](const std::vector<Key>& list, double& out) {
    if (auto got = key_value_at(list, s)) out = *got;
  };
  take(k.x, v.x);
  take(k.y, v.y);
  take(k.scale, v.scale);
  take(k.rot, v.rot);
  take(k.opacity, v.opacity);
  return v;
}

}  // namespace fenn
