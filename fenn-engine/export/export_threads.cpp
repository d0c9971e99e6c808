// run_export_threads: the plan's video thread and, with sound, the mixer (made on this thread)
// and the audio thread, around the main loop of threads.cpp.
#include <memory>

#include "fenn-engine/export/sound_render.h"
#include "fenn-engine/export/threads.h"
#include "fenn-engine/export/video_thread.h"
#include "fenn-engine/sound/audio_thread.h"
#include "fenn-engine/sound/loudness_pass.h"

namespace fenn {

Status run_export_threads(const ExportPlan& plan, const StopFlag& stop, bool has_sound,
                          std::optional<double> loudness_gain_db, Encoder& encoder,
                          std::chrono::steady_clock::time_point clock_start, const ProgressFn& progress,
                          double progress_start) {
  ThreadsRun run;
  run.count = plan.count;
  run.fps = plan.fps;
  run.encoder = &encoder;
  run.clock_start = clock_start;
  run.progress = progress;
  run.progress_start = progress_start;
  if (has_sound) {
    // With a loudness gain: a -1 dB limiter carrying the gain, and no soft clip.
    std::optional<Limiter> limiter;
    if (loudness_gain_db) limiter.emplace(make_final_limiter(*loudness_gain_db));
    auto mixer = std::make_shared<Result<Mixer>>(plan_mixer_maker(plan, stop)());  // made on this thread
    if (loudness_gain_db && mixer->ok()) (*mixer)->soft_clip = false;
    const std::uint64_t total = sound_total_frames(plan.count, plan.fps);
    auto lim = std::make_shared<std::optional<Limiter>>(std::move(limiter));
    run.sound = [mixer, lim, total, stop](SoundSender& tx) -> Status {
      SoundBlockSend send = [&tx](std::vector<float>&& block) { return tx.send(std::move(block)); };
      return audio_thread(send, std::move(*mixer), std::move(*lim), total, OptStop(stop));
    };
  }
  VideoBody video = [&plan, stop](ThreadScope& scope, FrameSender& tx, BufferReceiver& rx) -> Status {
    return video_thread(plan, scope, tx, rx, stop);
  };
  return run_threads(stop, std::move(video), std::move(run));
}

}  // namespace fenn
