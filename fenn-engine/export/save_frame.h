// Saving one frame of the project as a PNG: exactly the frame an export at the project's own
// size and rate would contain at time t, made by the export's own plan and video thread over a
// one-frame range with sound off, then written as 8-bit RGB (alpha dropped) in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/project/export_request.h"

namespace fenn {

// The frame index saved for time t: k = floor(max(t, 0) x fps + 0.000001), at most the last frame.
std::uint64_t save_frame_index(const Project& project, double t, std::uint32_t fps);
// round(format fps), 0 becomes 1, above 240 becomes 240.
std::uint32_t save_frame_fps(const Project& project);

// The PNG file's bytes. The caller's request is not changed. Blocks until every thread it
// started has ended.
Result<std::vector<std::uint8_t>> save_frame_png(const ExportRequest& request, double t, const StopFlag& stop);

}  // namespace fenn
