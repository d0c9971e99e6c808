// The export's audio thread: renders the sound in blocks of 4800 frames (0.1 s) and sends them
// to the export's main loop. Every block but the last has exactly 4800 frames; together they
// have exactly `total` frames (the limiter's 245-frame delay is carried between blocks).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/sound/limiter.h"
#include "fenn-engine/sound/mixer.h"

namespace fenn {

inline constexpr std::size_t kSoundBlockFrames = 4800;

// Sends one block of interleaved stereo float, waiting while the channel is full; false when
// the receiving side is gone (the block is dropped and the thread ends without error).
using SoundBlockSend = std::function<bool(std::vector<float>&&)>;

// mixer: the final render's mixer (soft clip off when a limiter is given), or the error of
// making it, which is the thread's answer. total: sound_total_frames of the plan.
Status audio_thread(const SoundBlockSend& send, Result<Mixer> mixer, std::optional<Limiter> limiter,
                    std::uint64_t total, const OptStop& stop);

}  // namespace fenn
