/*
 * Selects the clips to draw at one moment and works out their strength, shift and grey mix.
 * layers_at walks the tracks in order, keeps clips that clip_is_on accepts and multiplies clamped
 * opacity by the fades. A transition is stored on the incoming clip, so a main track clip is
 * checked against its own and then against the next clip's, which acts on it only while both are
 * on.
 */
#include "fenn-engine/compose/layers.h"

#include <algorithm>

#include "fenn-engine/compose/keys.h"
#include "fenn-engine/compose/num.h"

namespace fenn {

bool clip_is_on(const Clip& clip, double t) {
  // Both ends use the same shifted time, so of two clips that meet exactly only one is on.
  const double e = t + 0.0001;
  return clip.start <= e && e < clip.start + clip.dur;
}

namespace {
uint8_t grey_of(TransKind kind) { return kind == TransKind::White ? 255 : 0; }
bool is_grey(TransKind kind) { return kind == TransKind::Black || kind == TransKind::White; }
}  // namespace

std::vector<ActiveLayer> layers_at(const Project& project, double t) {
  std::vector<ActiveLayer> out;
  for (size_t ti = 0; ti < project.tracks.size(); ++ti) {
    const Track& track = project.tracks[ti];
    if (track.hidden || track.kind == TrackKind::Audio) continue;
    const bool main = track.kind == TrackKind::Main;
    for (size_t i = 0; i < track.clips.size(); ++i) {
      const Clip& clip = track.clips[i];
      if (clip.type == ClipType::Audio || !clip_is_on(clip, t)) continue;
      const double opacity = clamp_d(clip_values_at(clip, t).opacity, 0.0, 1.0);
      double fade = 1;
      if (clip.fadeIn > 0) fade = clamp_d((t - clip.start) / clip.fadeIn, 0.0, 1.0);
      if (clip.fadeOut > 0) fade = fade * clamp_d((clip.start + clip.dur - t) / clip.fadeOut, 0.0, 1.0);
      ActiveLayer layer{ti, i, opacity * fade, 0.0, std::nullopt};
      bool keep = true;
      if (main) {
        if (i > 0 && clip.trans && clip.trans->dur > 0) {
          double q = (t - clip.start) / clip.trans->dur;
          if (q < 1) {
            // clip_is_on admits times slightly before the start, where q would be negative.
            q = std::max(q, 0.0);
            switch (clip.trans->kind) {
              case TransKind::Dissolve: layer.alpha = layer.alpha * q; break;
              case TransKind::Slide: layer.shift = 1 - q; break;
              case TransKind::Black:
              case TransKind::White:
                // The incoming clip appears at the halfway point, fully grey, and clears by the
                // end: q = 0.75 gives part 0.5.
                keep = q >= 0.5;
                layer.mix = LayerMix{grey_of(clip.trans->kind), 2 - 2 * q};
                break;
            }
          }
        }
        if (i + 1 < track.clips.size()) {
          const Clip& next = track.clips[i + 1];
          if (clip_is_on(next, t) && next.trans && next.trans->dur > 0) {
            double q = (t - next.start) / next.trans->dur;
            if (q < 1) {
              q = std::max(q, 0.0);
              // A dissolve changes nothing here: the outgoing clip keeps its strength beneath the
              // incoming one, which is drawn later.
              if (next.trans->kind == TransKind::Slide) {
                // At q = 0.25 this clip sits at −0.25 and the incoming one at 0.75, always one
                // canvas width apart.
                layer.shift = layer.shift - q;
              } else if (is_grey(next.trans->kind) && keep) {
                // Testing keep first stops this from bringing back a clip that its own transition
                // has hidden.
                keep = q < 0.5;
                layer.mix = LayerMix{grey_of(next.trans->kind), 2 * q};
              }
            }
          }
        }
      }
      if (keep && layer.alpha > 0) out.push_back(layer);
    }
  }
  return out;
}

}  // namespace fenn
