#include "fenn-app/files/media.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/video_reader.h"

namespace fenn {

namespace {
// Frames decoded before a video is brought in: enough for a decoder that gives a few made-up
// pictures before it tells that it can't read the file.
constexpr unsigned kFramesTried = 5;
}  // namespace

MediaProber engine_prober() {
  return [](const std::string& path) -> Result<MediaInfo> {
    FENN_TRY_ASSIGN(MediaInfo info, probe_media(path));
    // A video whose first frames don't decode would only ever show what the decoder makes up
    // for it, and may stop the web view's player for good: it is refused at the door.
    if (info.kind == MediaKind::Video) FENN_TRY(first_frames_decode(path, kFramesTried));
    return info;
  };
}

}  // namespace fenn
