// The five analysis tasks behind fenn:frames, fenn:wave, fenn:silences, fenn:beats and
// fenn:follow: each checks the path against the added files, uses the frame and waveform
// caches, and calls the engine. They run on the pool for blocking work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fenn-app/files/shared.h"
#include "fenn-app/job_slot.h"
#include "fenn-engine/analysis/beats.h"
#include "fenn-engine/analysis/follow.h"
#include "fenn-engine/analysis/silence.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/project/json.h"
#include "wd-core/result.h"

namespace fenn {

// Arguments as the tasks receive them, read from the call's first argument; a key that is
// missing or of another kind takes its default.
struct FramesArgs {
  std::string path;
  std::vector<double> times;  // the first 400 numbers, each below 0 made 0
  int height = 64;            // 16..1080, fraction dropped
};
struct WaveArgs {
  std::string path;
  int per_sec = 50;  // 1..400, fraction dropped
};
FramesArgs read_frames_args(const Json& arg);
WaveArgs read_wave_args(const Json& arg);
// "path" of fenn:silences and fenn:beats.
std::string read_path_arg(const Json& arg);

struct WaveReply {
  std::string peaks;  // standard Base64 of the peak bytes
  int per_sec = 50;   // the rate used
};

// Each answers its value or a finished sentence. `stop` is the product part's shutdown flag.
wd::Result<std::vector<std::optional<std::string>>> frames_task(const FramesArgs& args, FennShared& shared,
                                                                const StopFlag& stop);
wd::Result<WaveReply> wave_task(const WaveArgs& args, FennShared& shared, const StopFlag& stop);
wd::Result<std::vector<Span>> silences_task(const std::string& path, FennShared& shared, const StopFlag& stop);
wd::Result<BeatsResult> beats_task(const std::string& path, FennShared& shared, const StopFlag& stop);
// The engine's error itself, so the caller can tell a stopped follow from a failed one.
Result<FollowResult> follow_task(const FollowRequest& request, const StopFlag& stop, const ProgressFn& progress);

// The answer to a second follow while one runs.
inline constexpr const char* kFollowRunning = "Follow is running already. Wait for it, or stop it first.";
// One follow at a time: nothing when the slot holds a follow already (the caller answers
// kFollowRunning); otherwise follow_task with the slot's fresh flag, the slot emptied after.
std::optional<Result<FollowResult>> follow_in_slot(JobSlot& slot, const FollowRequest& request,
                                                   const ProgressFn& progress);

// The replies' JSON forms: {frames}, {peaks, perSec}, {spans}, {bpm, beats} (bpm null when not finite).
Json frames_reply(const std::vector<std::optional<std::string>>& frames);
Json wave_reply(const WaveReply& wave);
Json silences_reply(const std::vector<Span>& spans);
Json beats_reply(const BeatsResult& beats);

}  // namespace fenn
