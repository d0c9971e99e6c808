// The export's sound as the job feeds it to the mixer: the plan's media as the mixer reads them
// and a maker of the export's mixer, standing at the plan's first frame.
#pragma once

#include <functional>

#include "fenn-engine/export/plan.h"
#include "fenn-engine/sound/mixer.h"

namespace fenn {

SoundMediaTable sound_media_of(const ExportPlan& plan);

std::function<Result<Mixer>()> plan_mixer_maker(const ExportPlan& plan, const StopFlag& stop);

}  // namespace fenn
