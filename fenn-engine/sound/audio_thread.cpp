#include "fenn-engine/sound/audio_thread.h"

#include <algorithm>

namespace fenn {

Status audio_thread(const SoundBlockSend& send, Result<Mixer> made, std::optional<Limiter> limiter,
                    std::uint64_t total, const OptStop& stop) {
  if (!made.ok()) return made.take_error();
  Mixer mixer = std::move(made).value();
  const std::uint64_t blocks = (total + kSoundBlockFrames - 1) / kSoundBlockFrames;
  FrameQueue ready;
  std::vector<float> block, limited;
  std::uint64_t produced = 0;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::size_t need = 2 * static_cast<std::size_t>(std::min<std::uint64_t>(total - kSoundBlockFrames * b, kSoundBlockFrames));
    while (ready.floats() < need && produced < total) {
      if (stop_requested(stop)) return EngineError::stopped();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - produced, kMixMostBlock));
      FENN_TRY(mix_block(mixer, n, block));
      produced += n;
      if (limiter) {
        limited.clear();
        apply_gain_and_limit(*limiter, block, limited);
        if (produced == total) limiter->finish(limited);
        ready.append(limited.data(), limited.size());
      } else {
        ready.append(block.data(), block.size());
      }
    }
    const std::size_t take = std::min(need, ready.floats());
    std::vector<float> out(ready.data(), ready.data() + take);
    ready.pop(take);
    if (!send(std::move(out))) return {};
  }
  return {};
}

}  // namespace fenn
