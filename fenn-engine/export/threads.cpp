#include "fenn-engine/export/threads.h"

#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace fenn {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReportEvery = std::chrono::milliseconds(100);

EngineError ended_early() { return EngineError::system(step::making_video, "a thread ended early"); }

struct MainLoop {
  const StopFlag& stop;
  ThreadsRun& run;
  FrameReceiver& frames;
  BufferSender& buffers;
  SoundReceiver* sound;  // none without sound
  std::uint64_t blocks = 0;
  std::uint64_t blocks_written = 0;

  Result<bool> pull() { return pull_sound_block(sound, blocks, stop, *run.encoder, blocks_written); }

  Status loop() {
    Encoder& enc = *run.encoder;
    auto last_report = Clock::now();
    for (std::uint64_t i = 0; i < run.count; ++i) {
      // Sound ahead: written sound runs more than 0.25 s past frame i's time.
      while (static_cast<double>(i) / run.fps + 0.25 >=
             static_cast<double>(blocks_written) * static_cast<double>(kSoundBlockFrames) / 48000.0) {
        FENN_TRY_ASSIGN(bool wrote, pull());
        if (!wrote) break;
      }
      FENN_TRY_ASSIGN(Picture frame, recv_frame(frames, stop));
      for (;;) {
        FENN_TRY_ASSIGN(EncoderReady r, enc.ready());
        if (r == EncoderReady::Ready) break;
        if (r == EncoderReady::Busy) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          FENN_TRY_ASSIGN(bool wrote, pull());
          if (!wrote) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (stop.is_set()) return EngineError::stopped();
      }
      FENN_TRY(enc.write_frame(i, frame));
      buffers.try_send(std::move(frame));  // dropped when the queue is full or closed
      auto now = Clock::now();
      // The last frame is always told, with nothing left of the frames: the file's end, which
      // takes its own time, is all that remains.
      const bool last = i + 1 == run.count;
      if (last || now - last_report > kReportEvery) {
        last_report = now;
        double p = static_cast<double>(i + 1) / static_cast<double>(run.count);
        double elapsed = std::chrono::duration<double>(now - run.clock_start).count();
        Progress rep;
        rep.part = run.progress_start + (0.99 - run.progress_start) * p;
        if (last) {
          rep.left = 0.0;
        } else if (p > 0.01 && elapsed > 1) {
          rep.left = (1 - p) * (elapsed / p);
        }
        if (run.progress) run.progress(rep);
      }
    }
    // At low frame rates the rule above leaves the last blocks (and the flush after them)
    // unwritten; write whatever sound is still due.
    for (;;) {
      FENN_TRY_ASSIGN(bool wrote, pull());
      if (!wrote) break;
    }
    return {};
  }
};

}  // namespace

std::uint64_t sound_block_count(std::uint64_t total_frames) {
  return total_frames / kSoundBlockFrames + (total_frames % kSoundBlockFrames ? 1 : 0);
}

Status join_worker(WorkerHandle<Status>& handle) {
  auto r = handle.wait();
  if (!r) return EngineError::system(step::making_video, "a thread broke");
  return std::move(*r);
}

EngineError thread_start_error() {
  return EngineError::system(step::making_video, "a thread could not be started");
}

Result<bool> pull_sound_block(SoundReceiver* rx, std::uint64_t blocks, const StopFlag& stop, Encoder& enc,
                              std::uint64_t& blocks_written) {
  if (!rx || blocks_written >= blocks) return false;
  for (;;) {
    if (stop.is_set()) return EngineError::stopped();
    SoundBlock block;
    switch (rx->recv_for(block, kStopPoll)) {
      case RecvStatus::Item: {
        FENN_TRY(enc.write_sound(block));
        std::uint64_t index = blocks_written;
        ++blocks_written;
        if (index == blocks - 1) FENN_TRY(enc.flush());
        return true;
      }
      case RecvStatus::Closed:
        return ended_early();
      case RecvStatus::Timeout:
        break;
    }
  }
}

Status run_threads(const StopFlag& stop, VideoBody video, ThreadsRun run) {
  ThreadScope scope;  // declared first: left last, after every queue end here is dropped
  auto [frame_tx, frame_rx] = make_channel<Picture>(kFrameSlots);
  auto [buffer_tx, buffer_rx] = make_channel<Picture>(kBufferSlots);

  auto video_handle = scope.spawn<Status>(
      [&scope, body = std::move(video), tx = std::move(frame_tx), rx = std::move(buffer_rx)]() mutable -> Status {
        Status r = body(scope, tx, rx);
        tx.reset();  // the main loop sees the frames queue closed once this thread has ended
        rx.reset();
        return r;
      });
  if (!video_handle) return thread_start_error();

  std::optional<WorkerHandle<Status>> audio_handle;
  SoundReceiver sound_rx;
  std::uint64_t blocks = 0;
  const bool has_sound = run.sound.has_value();
  if (has_sound) {
    blocks = sound_block_count(sound_total_frames(run.count, run.fps));
    auto [sound_tx, rx] = make_channel<SoundBlock>(kSoundSlots);
    sound_rx = std::move(rx);
    audio_handle = scope.spawn<Status>([body = std::move(*run.sound), tx = std::move(sound_tx)]() mutable -> Status {
      Status r = body(tx);
      tx.reset();
      return r;
    });
  }

  Status loop_result;
  if (has_sound && !audio_handle) {
    loop_result = thread_start_error();
  } else {
    MainLoop ml{stop, run, frame_rx, buffer_tx, has_sound ? &sound_rx : nullptr, blocks, 0};
    loop_result = ml.loop();
  }

  // Shutdown: a thread waiting to send on a dropped queue wakes and ends.
  frame_rx.reset();
  buffer_tx.reset();
  sound_rx.reset();

  Status video_result = join_worker(*video_handle);
  if (!video_result.ok()) return video_result;  // the audio thread is joined by the scope
  if (audio_handle) {
    Status audio_result = join_worker(*audio_handle);
    if (!audio_result.ok()) return audio_result;
  }
  return loop_result;
}

}  // namespace fenn
