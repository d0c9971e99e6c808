// MediaInfo: what probing a file gives. Sizes are those a person sees: after rotation and after
// non-square pixels.
#pragma once

#include <cstdint>
#include <limits>

namespace fenn {

enum class MediaKind : std::uint8_t { Video = 0, Image = 1, Audio = 2 };

struct MediaInfo {
  double dur = 0.0;  // seconds; 0 for pictures
  // Frames a second; 0 for pictures and sound-only files; NaN for a video whose rate can't be
  // read ("rate unknown", written as null in the project's media record).
  double fps = 0.0;
  std::uint32_t w = 0;  // display width; 0 for sound-only files
  std::uint32_t h = 0;  // display height; 0 for sound-only files
  MediaKind kind = MediaKind::Video;
  bool sound = false;  // a sound stream the sound reader decodes

  friend bool operator==(const MediaInfo&, const MediaInfo&) = default;
};

inline constexpr double kRateUnknown = std::numeric_limits<double>::quiet_NaN();

}  // namespace fenn
