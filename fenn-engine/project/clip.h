// A clip: one video, picture, sound or text on a track, with its timing, speed, placement, look
// and sound settings, exactly as the export and save-frame jobs use it.
// Times: start and dur are timeline seconds, in is a file second; key times are clip seconds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fenn-engine/project/hide.h"
#include "fenn-engine/project/json.h"
#include "fenn-engine/project/keys.h"
#include "fenn-engine/project/picture.h"
#include "fenn-engine/project/read_result.h"
#include "fenn-engine/project/sound_settings.h"
#include "fenn-engine/project/words.h"

namespace fenn {

// The 33 fields in the document's declared order (also the order of the array form).
struct Clip {
  std::string id;
  ClipType type = ClipType::Video;
  std::optional<std::string> media;  // a Media id; none for a text
  double start = 0;
  double dur = 0;
  double in = 0;
  double speed = 1;
  std::optional<std::vector<Point>> ramp;
  bool smooth = false;
  double volume = 1;
  bool muted = false;
  double fadeIn = 0;
  double fadeOut = 0;
  double x = 0;  // parts of the frame's width, from the middle
  double y = 0;  // parts of the frame's height, downwards
  double scale = 1;
  double rot = 0;  // degrees
  double opacity = 1;
  bool flipH = false;
  bool flipV = false;
  Fit fit = Fit::Fit;
  Crop crop;
  Look look;
  std::optional<Trans> trans;
  bool grade = false;  // the clip has a colour grade; its tables travel in the export request
  double clean = 0;
  std::optional<EqSettings> eq;
  std::optional<CompSettings> comp;
  std::optional<Keys> keys;
  bool freeze = false;
  std::optional<std::vector<Hide>> hides;
  std::optional<Fx> fx;
  std::optional<std::string> blend;  // any text; the compositor takes unknown words as "normal"

  static ReadResult<Clip> deserialize(const Json& value);

  // A deep copy: texts and every list (ramp, key lists, hides and their keys) are the copy's own.
  Clip clone() const { return *this; }

  bool operator==(const Clip&) const = default;
};

// A track's `clips`: a JSON array (null or anything else fails) read element by element, unsorted.
ReadResult<std::vector<Clip>> read_clip_list(const Json& value);

}  // namespace fenn
