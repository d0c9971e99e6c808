// The top records of the project document as export reads it: the project, its output format,
// its media files and its tracks. Keys only the pages use are skipped.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fenn-engine/project/clip.h"
#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"
#include "fenn-engine/project/sound_settings.h"
#include "fenn-engine/project/words.h"

namespace fenn {

// A new "#000000" each time; the default background of a Format.
inline std::string default_bg() { return "#000000"; }

struct Format {
  std::uint32_t w = 0;  // output pixels
  std::uint32_t h = 0;
  double fps = 30;
  std::string bg = default_bg();  // "#rrggbb" as the pages write it; not checked here

  static ReadResult<Format> deserialize(const Json& value);
  bool operator==(const Format&) const = default;
};

struct Media {
  std::string id;
  std::string path;
  std::string name;
  std::string kind;  // "video", "image" or "audio" as the import gave it; any text is read
  double dur = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  // The video's frame rate. None when the document has null (the probe writes null for a video
  // whose rate can't be read) or no `fps` at all: the rate is unknown, and the export takes the
  // file's own rate as its reader finds it, else the project's.
  std::optional<double> fps;
  bool sound = false;

  // The rate when it is a finite number above 0, else none.
  std::optional<double> known_fps() const {
    if (fps && std::isfinite(*fps) && *fps > 0) return fps;
    return std::nullopt;
  }

  static ReadResult<Media> deserialize(const Json& value);
  bool operator==(const Media&) const = default;
};

struct Track {
  std::string id;
  TrackKind kind = TrackKind::Main;
  bool muted = false;
  bool hidden = false;
  std::optional<DuckSettings> duck;
  std::vector<Clip> clips;  // document order

  static ReadResult<Track> deserialize(const Json& value);
  bool operator==(const Track&) const = default;
};

struct Project {
  std::string id;
  std::string name;
  Format format;
  std::vector<Media> media;
  std::vector<Track> tracks;  // bottom first: main, overlays and texts, sound

  static ReadResult<Project> deserialize(const Json& value);
  bool operator==(const Project&) const = default;
};

}  // namespace fenn
