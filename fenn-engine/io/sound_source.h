// SoundSource: a decoded sound stream at 48000 frames a second, stereo, 32-bit float.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fenn-engine/io/result.h"

namespace fenn {

inline constexpr int kSoundRate = 48000;

class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // Appends the next piece (frames of left, right) and answers true; false at the end of the
  // stream, and from then on. A piece is up to 1 s of silence or one decoded buffer, so pieces
  // vary in length (possibly none appended on true).
  virtual Result<bool> next_chunk(std::vector<float>& out) = 0;
};

// The sound reader: the file's first sound stream from `start_s` seconds (below 0 or NaN counts
// as 0), continuous even where the file's time stamps jump: gaps over 50 ms are filled with
// silence, overlaps trimmed. Missing when the file is gone; CantRead without a decodable sound
// stream; System "reading a file's sound" (or Full) for failures while reading.
Result<std::unique_ptr<SoundSource>> open_sound(const std::string& path, double start_s);

}  // namespace fenn
