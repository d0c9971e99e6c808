// The export plan: an ExportRequest checked into a frame-exact description of what will be made
// (output size and rate, the frame range, which clip shows on which output frames, the media
// those clips need, each probed once). Every check that can fail on the project's content is
// made here, before any file is touched; nothing here writes anything.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fenn-engine/export/damage.h"
#include "fenn-engine/io/media_info.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/project/export_request.h"

namespace fenn {

// The output frames [first, end) on which clip `clip` of track `track` shows; first < end.
// Frames count from the plan's first timeline frame.
struct Segment {
  std::uint64_t track = 0;
  std::uint64_t clip = 0;
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

struct PlanMedia {
  std::string path;
  // As probed; a video whose rate the probe can't read gets the media record's rate when known,
  // else the project's.
  MediaInfo info;
};

struct ExportPlan {
  std::vector<Segment> segments;  // sorted by first (stable: track order, then clip order)
  // The request the plan was made from; the plan never outlives it.
  const ExportRequest* request = nullptr;
  std::unordered_map<std::string, PlanMedia> media;  // by media id: one entry per needed media
  std::uint32_t width = 0;                           // even, >= 2
  std::uint32_t height = 0;                          // even, >= 2
  double fps = 30;                                   // the options' fps
  std::uint64_t first = 0;                           // timeline frame of output frame 0
  std::uint64_t count = 1;                           // frames to make, >= 1
  std::array<std::uint8_t, 3> background{0, 0, 0};   // R, G, B
  // Where the clips count what they could not decode of their files, as they end; none keeps
  // no count. The job that runs the plan owns it.
  DamageTally* damage = nullptr;

  const Project& project() const { return request->project; }
  const Clip& clip_at(const Segment& s) const { return request->project.tracks[s.track].clips[s.clip]; }
};

// The plan's refusals, shown as they stand.
namespace plan_text {
inline constexpr std::string_view nothing = "There is nothing on the timeline yet.";
inline constexpr std::string_view bad_size = "This size or number of frames can't be made.";
inline constexpr std::string_view empty_range = "The marked range has nothing in it.";
inline constexpr std::string_view text_missing = "The picture of a text is missing.";
inline constexpr std::string_view grade_missing = "The color grade of a clip is missing.";
inline constexpr std::string_view no_file = "A clip on the timeline has no file. Take it out of the project.";
}  // namespace plan_text

// Largest video the plan accepts: each side at most 16384 and at most 8192 x 4320 pixels
// (what the H.264 and HEVC levels carry). Larger sizes are refused with plan_text::bad_size.
inline constexpr std::uint32_t kMaxOutputSide = 16384;
inline constexpr std::uint64_t kMaxOutputPixels = std::uint64_t{8192} * 4320;
// Largest saved frame: no encoder is involved, only the composed picture held whole (4 bytes a
// pixel, 512 MiB at most, the picture reader's cap).
inline constexpr std::uint64_t kMaxSavedFramePixels = std::uint64_t{1} << 27;

// What the plan is for: a video through the encoder, or one frame saved as a picture.
enum class PlanOutput { Video, Picture };

using ProbeFn = std::function<Result<MediaInfo>(const std::string& path)>;

// Plans with probe_media. Looks at the stop flag before each media lookup.
Result<ExportPlan> build_export_plan(const ExportRequest& request, const StopFlag& stop,
                                     PlanOutput output = PlanOutput::Video);
// The same with another probe (tests).
Result<ExportPlan> build_export_plan(const ExportRequest& request, const StopFlag& stop, const ProbeFn& probe,
                                     PlanOutput output = PlanOutput::Video);

// d = short / min(w, h); each side 2 x round(side x d / 2) (halves away from zero), the half
// clamped to 0..2^31-1 so the doubled side fits 32 bits; a side below 4 becomes 2.
std::pair<std::uint32_t, std::uint32_t> output_size(std::uint32_t w, std::uint32_t h, std::uint32_t short_side);

// "#1a2b3c" gives {0x1a, 0x2b, 0x3c}; anything that does not read as six hex digits is black.
std::array<std::uint8_t, 3> hex_colour(std::string_view text);

// Missing and CantRead get `name` in place of their file name; other errors pass unchanged.
EngineError name_media_error(std::string_view name, EngineError e);

// The clip's media entry in the plan, or Project plan_text::no_file. Header-only: the
// compositor uses it too.
inline Result<const PlanMedia*> media_of_clip(const ExportPlan& plan, const Clip& clip) {
  if (clip.media && !plan.media.empty()) {
    auto it = plan.media.find(*clip.media);
    if (it != plan.media.end()) return &it->second;
  }
  return EngineError::project(std::string(plan_text::no_file));
}

// Whether the clip can be heard in an export with sound on a track that is not muted:
// not muted, not a freeze, video or audio, dur > 0 and volume (or some volume key) above 0.
bool clip_is_audible(const Clip& clip);

}  // namespace fenn
