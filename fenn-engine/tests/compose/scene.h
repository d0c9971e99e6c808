// A one-frame scene for placement tests: an export request, its plan and the clip pictures.
#pragma once

#include "fenn-engine/compose/layer.h"
#include "fenn-engine/export/plan.h"
#include "fenn-engine/project/export_request.h"
#include "fixtures.h"

namespace fenn::test {

struct Scene {
  ExportRequest request;
  ExportPlan plan;
  ClipFrameTable frames;

  Scene(uint32_t W, uint32_t H) {
    plan.width = W;
    plan.height = H;
    plan.request = &request;
    request.project.format.w = W;
    request.project.format.h = H;
  }
  void media(const std::string& id, uint32_t w, uint32_t h) {
    PlanMedia m;
    m.path = "/nowhere/" + id;
    m.info.w = w;
    m.info.h = h;
    plan.media[id] = m;
  }
  // Adds a track with one clip whose picture is `picture`; answers the clip to adjust.
  Clip& add(TrackKind kind, Picture picture, const std::string& media_id = "") {
    Track t;
    t.kind = kind;
    Clip c;
    c.id = "c" + std::to_string(request.project.tracks.size());
    if (!media_id.empty()) c.media = media_id;
    t.clips.push_back(c);
    request.project.tracks.push_back(t);
    ClipFrame f;
    f.picture = share(std::move(picture));
    frames[{request.project.tracks.size() - 1, 0}] = f;
    return request.project.tracks.back().clips.back();
  }
  ClipFrame& frame(uint64_t track) { return frames[{track, 0}]; }
  // The layer of track i at time t (alpha 1, no shift) — must exist.
  Layer layer(uint64_t track, double t = 0, double shift = 0) {
    PlaceFrame pf{&plan, t, &frames};
    return *place_layer(pf, ActiveLayer{track, 0, 1.0, shift, std::nullopt});
  }
};

}  // namespace fenn::test
