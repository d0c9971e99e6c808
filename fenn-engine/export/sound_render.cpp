/*
 * Gathers media paths and info into the mixer's table, afresh at each call of the returned maker.
 */
#include "fenn-engine/export/sound_render.h"

namespace fenn {

SoundMediaTable sound_media_of(const ExportPlan& plan) {
  SoundMediaTable t;
  for (const auto& [id, m] : plan.media) t.emplace(id, SoundMedia{m.path, m.info});
  return t;
}

std::function<Result<Mixer>()> plan_mixer_maker(const ExportPlan& plan, const StopFlag& stop) {
  // The plan is held by reference and must outlive this function; stop is copied.
  return [&plan, stop]() -> Result<Mixer> {
    return make_mixer(plan.project(), sound_media_of(plan), static_cast<std::int64_t>(plan.first), plan.fps,
                      OptStop(stop));
  };
}

}  // namespace fenn
