// Following a box through a video: the box given at one moment is tracked forward and
// backward through the part of the file a clip uses, and the keyed boxes are thinned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fenn-engine/io/progress.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/project/hide.h"

namespace fenn {

struct FollowRequest {
  std::string path;
  double from = 0;  // file seconds the clip uses
  double to = 0;
  double at = 0;  // file second at which the box is given
  Box2 box;       // middle and size, as parts of the picture
};

struct FollowResult {
  std::optional<double> lost_before;
  std::optional<double> lost_after;
  std::vector<BoxKey> keys;  // ascending in time
  double first = 0;          // times of the first and last key before thinning
  double last = 0;
  std::uint64_t frames = 0;  // frames given to the tracker, the one at `at` counted
  bool plain = false;        // the box holds too little detail to follow
};

// The keys that stay when each one close enough (within `tolerance_px` source pixels) to the
// straight line between its kept neighbours is dropped; a time gap over `max_gap_s` is never bridged.
std::vector<BoxKey> thin_keys(const std::vector<BoxKey>& keys, double width, double height, double tolerance_px,
                              double max_gap_s);

// The working size at which a box of this size is 16 to 48 pixels across (never enlarged).
struct WorkSize {
  std::uint32_t w = 0, h = 0;
};
WorkSize follow_work_size(std::uint32_t width, std::uint32_t height, const Box2& box);

Result<FollowResult> follow_box(const FollowRequest& request, const StopFlag& stop, const ProgressFn& progress);

}  // namespace fenn
