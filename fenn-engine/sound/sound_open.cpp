// The mixer's ways in that open real files with the sound reader.
#include "fenn-engine/sound/mixer.h"

namespace fenn {

Mixer collect_sound_sources(const std::vector<Track>& tracks, const SoundMediaTable& media) {
  return collect_sound_sources(tracks, media, &open_sound);
}

Result<Mixer> make_mixer(const Project& project, const SoundMediaTable& media, std::int64_t first_frame, double fps,
                         const OptStop& stop) {
  return make_mixer(project, media, first_frame, fps, stop, &open_sound);
}

}  // namespace fenn
