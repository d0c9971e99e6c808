// A copy of a video in the project's own colours, for a player that can't convert HDR, BT.2020
// or full-range levels itself: every frame through the video reader (which tone maps), written
// by the MP4 writer as limited-range BT.709 H.264 at the source's frame rate and at the size the
// preview can use (the source's, or smaller so that its shorter side is at most 1080), with the
// file's sound through the sound reader. Its memory is bounded as an export's clip is: the
// reader scales each frame as it converts it, and decodes with an export clip's threads.
#pragma once

#include <cstdint>
#include <string>

#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"

namespace fenn {

// The x264 preset of such a copy: it is made while the person waits for a true preview.
inline constexpr const char* kSdrCopyPreset = "veryfast";
// The most pixels on the copy's shorter side: the preview is drawn smaller than 1080p.
inline constexpr std::uint32_t kSdrCopyShortSide = 1080;

// Writes `target` (the caller removes it on failure). Frames are taken at whole 1/fps steps of
// the source's rate rounded (at least 1), each the last decoded frame at or before the step, for
// the source's duration; a size that isn't even loses its last row or column. Stopped when the
// flag is set (checked at every frame); the reader's and writer's errors unchanged.
Status write_sdr_copy(const std::string& source, const std::string& target, const OptStop& stop);

}  // namespace fenn
