// A copy of a video in the project's own colours, for a player that can't convert HDR or
// BT.2020 itself: every frame through the video reader (which tone maps), written by the MP4
// writer as H.264 at the source's size and frame rate, with the file's sound through the sound
// reader.
#pragma once

#include <string>

#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"

namespace fenn {

// The x264 preset of such a copy: it is made while the person waits for a true preview.
inline constexpr const char* kSdrCopyPreset = "veryfast";

// Writes `target` (the caller removes it on failure). Frames are taken at whole 1/fps steps of
// the source's rate rounded (at least 1), each the last decoded frame at or before the step, for
// the source's duration; a size that isn't even loses its last row or column. Stopped when the
// flag is set (checked at every frame); the reader's and writer's errors unchanged.
Status write_sdr_copy(const std::string& source, const std::string& target, const OptStop& stop);

}  // namespace fenn
