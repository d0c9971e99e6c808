// The analyses of a file's sound: waveform peaks, silent spans and beats. A file without
// sound gives an empty answer without opening any sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fenn-engine/analysis/beats.h"
#include "fenn-engine/analysis/silence.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"

namespace fenn {

Result<std::vector<std::uint8_t>> waveform(const std::string& path, std::uint32_t rate, const StopFlag& stop);
Result<std::vector<Span>> find_silences(const std::string& path, const SilenceParams& params, const StopFlag& stop);
// Beats of the first 20 minutes of the file's sound.
Result<BeatsResult> find_beats(const std::string& path, const StopFlag& stop);

}  // namespace fenn
