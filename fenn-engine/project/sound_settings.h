// Settings of the sound tools: a clip's EQ and compressor, a track's ducking.
// Every field has the pages' usual value as its default; nothing is clamped.
// Frequencies in Hz, gains and levels in dB (levels relative to full scale), times in seconds.
#pragma once

#include <optional>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"

namespace fenn {

struct EqSettings {
  double lowCut = 0;  // high-pass corner; 0 takes nothing away
  double lowFreq = 120;
  double lowGain = 0;
  double midFreq = 1000;
  double midGain = 0;
  double midQ = 1;
  double highFreq = 8000;
  double highGain = 0;

  static ReadResult<std::optional<EqSettings>> deserialize(const Json& value);  // null: none
  bool operator==(const EqSettings&) const = default;
};

struct CompSettings {
  double threshold = -18;
  double ratio = 3;
  double knee = 6;
  double attack = 0.01;
  double release = 0.15;
  double makeup = 0;

  static ReadResult<std::optional<CompSettings>> deserialize(const Json& value);  // null: none
  bool operator==(const CompSettings&) const = default;
};

struct DuckSettings {
  double amount = 12;  // how far the track goes down
  double threshold = -40;
  double attack = 0.15;
  double release = 0.5;
  double hold = 0.4;

  static ReadResult<std::optional<DuckSettings>> deserialize(const Json& value);  // null: none
  bool operator==(const DuckSettings&) const = default;
};

}  // namespace fenn
