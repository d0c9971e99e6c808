// The settings of one export, as the Export window sends them (or save-frame builds them).
// No range checks here: the export job checks and uses them.
#pragma once

#include <cstdint>
#include <optional>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"
#include "fenn-engine/project/words.h"

namespace fenn {

struct Options {
  std::uint32_t short_side = 0;  // the document's key `short`: pixels of the shorter output side
  std::uint32_t fps = 0;         // whole frames a second
  Quality quality = Quality::Good;
  Codec codec = Codec::H264;
  bool sound = true;
  std::optional<double> loudness;  // LUFS target; none: no loudness pass
  std::optional<double> from;      // marked range in timeline seconds; either may come alone
  std::optional<double> to;

  static ReadResult<Options> deserialize(const Json& value);
  bool operator==(const Options&) const = default;
};

}  // namespace fenn
