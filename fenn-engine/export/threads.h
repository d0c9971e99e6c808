// The export's threads and main loop: a video thread composes the output frames, an audio
// thread renders the sound, and the calling thread alone feeds the Encoder, keeping the sound
// more than 0.25 s ahead of the pictures, and reports progress at most every 100 ms.
// Every thread started here has ended before run_export_threads returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fenn-engine/export/channel.h"
#include "fenn-engine/export/scope.h"
#include "fenn-engine/io/encoder.h"
#include "fenn-engine/io/picture.h"
#include "fenn-engine/io/progress.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/sound/audio_thread.h"
#include "fenn-engine/sound/loudness_pass.h"

namespace fenn {

struct ExportPlan;

// Queue sizes.
inline constexpr std::size_t kFrameSlots = 2;    // composed frames, video thread to main loop
inline constexpr std::size_t kBufferSlots = 8;   // spent frames, main loop back to the video thread
inline constexpr std::size_t kSoundSlots = 16;   // sound blocks, audio thread to main loop
// The main loop looks at the stop flag at least this often while it waits.
inline constexpr std::chrono::milliseconds kStopPoll{50};

// Interleaved stereo float samples at 48 kHz.
using SoundBlock = std::vector<float>;

using FrameSender = Sender<Picture>;
using FrameReceiver = Receiver<Picture>;
using BufferSender = Sender<Picture>;
using BufferReceiver = Receiver<Picture>;
using SoundSender = Sender<SoundBlock>;
using SoundReceiver = Receiver<SoundBlock>;

// Blocks of 4800 frames (kSoundBlockFrames, the last may be shorter) for sound_total_frames:
// ceil(total / 4800).
std::uint64_t sound_block_count(std::uint64_t total_frames);

// The next item, or Stopped (flag looked at before every wait of at most 50 ms), or
// System "a thread ended early" / "making the video" when the queue closed empty.
template <class T>
Result<T> recv_frame(Receiver<T>& rx, const StopFlag& stop) {
  for (;;) {
    if (stop.is_set()) return EngineError::stopped();
    T item{};
    switch (rx.recv_for(item, kStopPoll)) {
      case RecvStatus::Item:
        return item;
      case RecvStatus::Closed:
        return EngineError::system(step::making_video, "a thread ended early");
      case RecvStatus::Timeout:
        break;
    }
  }
}

// The thread's own result, or System "a thread broke" / "making the video" when it crashed.
Status join_worker(WorkerHandle<Status>& handle);

// The error for a thread the system would not start.
EngineError thread_start_error();

// Writes the next sound block when one is due (blocks_written < blocks): true when one was
// written; the Encoder's flush follows the last block.
Result<bool> pull_sound_block(SoundReceiver* rx, std::uint64_t blocks, const StopFlag& stop, Encoder& enc,
                              std::uint64_t& blocks_written);

// The bodies of the two producer threads. The video body composes `count` pictures in order on
// the frame sender and may take spent pictures from the buffer receiver; it may start threads of
// its own in the scope. The sound body sends every block on the sound sender.
using VideoBody = std::function<Status(ThreadScope&, FrameSender&, BufferReceiver&)>;
using SoundBody = std::function<Status(SoundSender&)>;

struct ThreadsRun {
  std::uint64_t count = 1;  // frames to write
  double fps = 30;
  std::optional<SoundBody> sound;  // none: the export has no sound
  Encoder* encoder = nullptr;
  std::chrono::steady_clock::time_point clock_start{};  // the frames' clock
  ProgressFn progress;
  double progress_start = 0.0;  // 0.1 after loudness passes, else 0
};

// Starts the producers, runs the main loop on this thread and shuts down. The answer prefers
// the video thread's error, then the audio thread's, then the main loop's.
Status run_threads(const StopFlag& stop, VideoBody video, ThreadsRun run);

// The export's own threads: the video thread of the plan, and when `has_sound` the mixer made
// on this thread and the audio thread; with a loudness gain a -1 dB limiter and no soft clip.
Status run_export_threads(const ExportPlan& plan, const StopFlag& stop, bool has_sound,
                          std::optional<double> loudness_gain_db, Encoder& encoder,
                          std::chrono::steady_clock::time_point clock_start, const ProgressFn& progress,
                          double progress_start);

}  // namespace fenn
