/*
 * Builds the draw record of each active layer and folds a clip's look numbers into one colour
 * matrix. place_layer looks up the clip's gathered picture, evaluates the keyed values at the
 * frame's time and takes one of three paths: a keyed placed picture, a canvas picture, or a
 * picture placed by the clip's own crop, fit, scale and turn. Only the last path sets flips, look,
 * grade, blend, vignette and grain; the others return early with the defaults. A record shares
 * ownership of its picture but only points at the request's grade stages, so the request must
 * outlive it.
 */
#include "fenn-engine/compose/layer.h"

#include <cmath>

#include "fenn-engine/compose/keys.h"
#include "fenn-engine/compose/num.h"

namespace fenn {

Blend blend_of_word(std::string_view word) {
  if (word == "screen") return Blend::Screen;
  if (word == "multiply") return Blend::Multiply;
  if (word == "overlay") return Blend::Overlay;
  if (word == "add") return Blend::Add;
  return Blend::Normal;
}

std::optional<LookMatrix> look_matrix(const Look& look) {
  if (look.brightness == 0 && look.contrast == 0 && look.saturation == 0 && look.warmth == 0 && look.fade == 0)
    return std::nullopt;
  const double br = clamp_d(look.brightness, -100, 100), co = clamp_d(look.contrast, -100, 100);
  const double sa = clamp_d(look.saturation, -100, 100), wa = clamp_d(look.warmth, -100, 100);
  const double fa = clamp_d(look.fade, -100, 100);
  double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  // Applies a gain and then an offset on top of what m already does. The offset column is scaled
  // too, so the order of these calls changes the result.
  auto scale_add = [&m](double kr, double kg, double kb, double a) {
    const double k[3] = {kr, kg, kb};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 4; ++j) m[i][j] *= k[i];
      m[i][3] += a;
    }
  };
  const double k = std::pow(2.0, br / 100);
  scale_add(k, k, k, 0);
  // Contrast turns about middle grey: at 100, c is 1.6 and the offset −0.3, so 0.5 maps to 0.8 −
  // 0.3 = 0.5.
  const double c = 1 + 0.6 * co / 100;
  scale_add(c, c, c, 0.5 - 0.5 * c);
  const double s = 1 + sa / 100;
  for (int j = 0; j < 4; ++j) {
    // Taken before the column is overwritten, so all three rows mix with the same grey. At
    // saturation −100, s is 0 and the rows become equal.
    const double grey = 0.2126 * m[0][j] + 0.7152 * m[1][j] + 0.0722 * m[2][j];
    for (int i = 0; i < 3; ++i) m[i][j] = grey + (m[i][j] - grey) * s;
  }
  scale_add(1 + 0.15 * wa / 100, 1, 1 - 0.15 * wa / 100, 0);
  const double f = fa / 100;
  // At fade 100 black rises to 0.12 and white falls to 0.87.
  scale_add(1 - 0.25 * f, 1 - 0.25 * f, 1 - 0.25 * f, 0.12 * f);
  LookMatrix out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = float(m[i][j]);
  return out;
}

std::optional<Layer> place_layer(const PlaceFrame& frame, const ActiveLayer& active) {
  auto found = frame.frames->find(ClipKey{active.track, active.clip});
  if (found == frame.frames->end() || !found->second.picture) return std::nullopt;
  const ClipFrame& cf = found->second;
  const ExportPlan& plan = *frame.plan;
  const Project& project = plan.project();
  const Track& track = project.tracks[active.track];
  const Clip& clip = track.clips[active.clip];
  const double W = plan.width, H = plan.height;
  const KeyedValues vals = clip_values_at(clip, frame.t);
  const double pw = cf.picture->width, ph = cf.picture->height;

  Layer layer;
  layer.picture = cf.picture;
  layer.alpha = active.alpha;
  layer.mix = active.mix;

  if (cf.kind == ClipFrameKind::Placed && cf.keyed) {
    // The picture already contains drawn_scale, which must not be 0, so only the remaining factor
    // is applied: drawn at 2 and keyed to 3 gives 1.5.
    const double P = vals.scale / cf.drawn_scale;
    const double th = vals.rot * 0.017453292519943295;
    const double ox = cf.offset.x, oy = cf.offset.y;
    // The offset turns and scales with the clip. At 90 degrees an offset of (10, 0) becomes (0,
    // 10) × P, which is downward on the canvas.
    layer.cx = W / 2 + vals.x * W + (ox * std::cos(th) - oy * std::sin(th)) * P + active.shift * W;
    layer.cy = H / 2 + vals.y * H + (ox * std::sin(th) + oy * std::cos(th)) * P;
    layer.w = cf.size.x * P;
    layer.h = cf.size.y * P;
    layer.rot = vals.rot;
    layer.crop = {0, 0, pw, ph};
    return layer;
  }
  if (cf.kind == ClipFrameKind::Canvas) {
    layer.w = pw * cf.scale.x;
    layer.h = ph * cf.scale.y;
    layer.cx = cf.origin.x + layer.w / 2;
    layer.cy = cf.origin.y + layer.h / 2;
    layer.crop = {0, 0, pw, ph};
    return layer;
  }

  // Placed by the clip: crop, fit or fill, scale, place and turn.
  double mw = pw, mh = ph;
  // The media's size, when known, replaces the picture's, so the drawn size doesn't depend on the
  // resolution of the picture at hand.
  if (auto media = media_of_clip(plan, clip); media.ok()) {
    mw = (*media)->info.w;
    mh = (*media)->info.h;
  }
  const double aspect = mw / std::max(mh, 1.0);
  mw = std::max(mw, 1.0);
  mh = std::max(mh, 1.0);
  // The floor keeps the divisions below finite when opposite crops add up to 1 or more.
  const double kx = std::max(1 - clip.crop.l - clip.crop.r, 0.001);
  const double ky = std::max(1 - clip.crop.t - clip.crop.b, 0.001);
  const double cw = kx * mw, ch = ky * mh;
  // A 1000 × 1000 crop on a 1920 × 1080 canvas is scaled by 1.08 to fit inside it, or by 1.92 to
  // cover it.
  const double fit = clip.fit == Fit::Fit ? std::fmin(W / cw, H / ch) : std::fmax(W / cw, H / ch);
  const double s = fit * vals.scale;
  layer.w = cw * s;
  layer.h = ch * s;
  layer.cx = W / 2 + vals.x * W + active.shift * W;
  layer.cy = H / 2 + vals.y * H;
  layer.rot = vals.rot;
  layer.crop = {clip.crop.l * pw, clip.crop.t * ph, kx * pw, ky * ph};
  layer.flipH = clip.flipH;
  layer.flipV = clip.flipV;
  layer.look = look_matrix(clip.look);
  const auto& grades = plan.request->grades;
  if (!grades.empty()) {
    auto g = grades.find(clip.id);
    if (g != grades.end() && !g->second.empty()) {
      layer.grade = &g->second;
      layer.aspect = aspect;
    }
  }
  layer.blend = track.kind == TrackKind::Main || !clip.blend ? Blend::Normal : blend_of_word(*clip.blend);
  if (clip.fx) {
    const Fx& fx = *clip.fx;
    layer.vignette = std::isfinite(fx.vignette) ? float(clamp_d(fx.vignette / 100, 0, 1)) : 0.0f;
    if (std::isfinite(fx.grain)) {
      const float a = float(std::max(fx.grain / 100, 0.0));
      if (a > 0) {
        LayerGrain g;
        g.amount = std::min(a, 1.0f);
        // The small addend keeps a product just under a whole number, such as 2.9999999, from
        // landing on the previous frame. Both multipliers are odd, so each shift visits all 256
        // values before repeating; frame 3 gives 35 and 171.
        const uint64_t k = sat_u64(std::floor(frame.t * project.format.fps + 0.001));
        g.shiftX = uint32_t((k * 97) % 256);
        g.shiftY = uint32_t((k * 57) % 256);
        g.cell = std::min(W, H) / 540;
        layer.grain = g;
      }
    }
  }
  return layer;
}

std::vector<Layer> place_layers(const PlaceFrame& frame, const std::vector<ActiveLayer>& active) {
  std::vector<Layer> out;
  out.reserve(active.size());
  for (const ActiveLayer& a : active)
    if (auto l = place_layer(frame, a)) out.push_back(std::move(*l));
  return out;
}

}  // namespace fenn
