/*
 * Mixes the sound in order and hands it to send in blocks of kSoundBlockFrames frames, two floats
 * a frame. Rendered pieces collect in a queue first, because mixing has a block limit of its own.
 * The run ends after total frames, on a failure or stop request, or when send returns false.
 */
#include "fenn-engine/sound/audio_thread.h"

#include <algorithm>

#include "fenn-engine/sound/helper_threads.h"

namespace fenn {

Status audio_thread(const SoundBlockSend& send, Result<Mixer> made, std::optional<Limiter> limiter,
                    std::uint64_t total, const OptStop& stop) {
  if (!made.ok()) return made.take_error();
  Mixer mixer = std::move(made).value();
  // Rounds up: two and a half blocks of frames give 3, the last one short. A total of 0 gives
  // none, and send isn't called.
  const std::uint64_t blocks = (total + kSoundBlockFrames - 1) / kSoundBlockFrames;
  FrameQueue ready;
  std::vector<float> block, limited;
  std::uint64_t produced = 0;
  // With a limiter, a rendered block waits in `mixed` while the next one is rendered: the two
  // run side by side, and the limited frames come out in order all the same.
  std::vector<float> mixed;
  bool have_mixed = false;
  std::unique_ptr<HelperThreads> side;
  if (limiter) side = std::make_unique<HelperThreads>(1);
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::size_t need = 2 * static_cast<std::size_t>(std::min<std::uint64_t>(total - kSoundBlockFrames * b, kSoundBlockFrames));
    // have_mixed keeps the loop going after the last render, so that the waiting block is limited
    // too.
    while (ready.floats() < need && (produced < total || have_mixed)) {
      const bool render = produced < total;
      if (render && stop_requested(stop)) return EngineError::stopped();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - produced, kMixMostBlock));
      if (!limiter) {
        FENN_TRY(mix_block(mixer, n, block));
        produced += n;
        ready.append(block.data(), block.size());
        continue;
      }
      Status mixed_ok;
      const bool last = have_mixed && !render;  // the block waiting is the final one
      // The tasks share no buffer: task 0 writes block, task 1 reads mixed and writes limited. On
      // the first pass nothing waits, so only task 0 has work.
      FENN_TRY(side->run(2, [&](std::size_t task) {
        if (task == 0) {
          if (render) mixed_ok = mix_block(mixer, n, block);
        } else if (have_mixed) {
          limited.clear();
          apply_gain_and_limit(*limiter, mixed, limited);
          if (last) limiter->finish(limited);
        }
      }));
      if (have_mixed) ready.append(limited.data(), limited.size());
      have_mixed = false;
      if (render) {
        if (!mixed_ok.ok()) return mixed_ok.take_error();
        produced += n;
        // The new block becomes the waiting one, and the old buffer serves the next render.
        std::swap(mixed, block);
        have_mixed = true;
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
