// Placing one decoded sound buffer on the file's time line (48 kHz frames). Within 50 ms of where
// the last buffer ended a buffer counts as continuous and advances by its length; otherwise the
// gap before it becomes silence and the part before `next` is cut.
#pragma once

#include <cstdint>

namespace fenn {

struct SoundLine {
  std::int64_t next = 0;  // frame of the next frame handed out
  bool synced = false;    // a buffer was placed already
};

struct Placement {
  std::int64_t silence = 0;  // frames of silence before the buffer
  std::int64_t skip = 0;     // frames cut from the buffer's start (== w: the whole buffer is dropped)
};

// `t` in seconds (NaN counts as frame 0), `w` frames in the buffer. Updates the line.
Placement place_sound_buffer(SoundLine& line, double t, std::int64_t w);

}  // namespace fenn
