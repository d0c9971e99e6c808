#include "fenn-engine/analysis/sound_analysis.h"

#include "fenn-engine/analysis/waveform.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/sound_source.h"

namespace fenn {
namespace {

// Probes, opens the sound from second 0 and hands every chunk to `take` until the source ends
// or `take` answers false. Answers false when the file has no sound.
template <class Take>
Result<bool> each_chunk(const std::string& path, const StopFlag& stop, Take&& take) {
  FENN_TRY_ASSIGN(const MediaInfo info, probe_media(path));
  if (!info.sound) return false;
  FENN_TRY_ASSIGN(std::unique_ptr<SoundSource> source, open_sound(path, 0.0));
  std::vector<float> chunk;
  for (;;) {
    if (stop.is_set()) return EngineError::stopped();
    chunk.clear();
    FENN_TRY_ASSIGN(const bool more, source->next_chunk(chunk));
    if (!more) break;
    if (!take(std::span<const float>(chunk))) break;
  }
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> waveform(const std::string& path, std::uint32_t rate, const StopFlag& stop) {
  WaveformPeaks peaks(rate);
  FENN_TRY_ASSIGN(const bool had_sound, each_chunk(path, stop, [&](std::span<const float> c) {
                    peaks.add(c);
                    return true;
                  }));
  if (!had_sound) return std::vector<std::uint8_t>{};
  return peaks.finish();
}

Result<std::vector<Span>> find_silences(const std::string& path, const SilenceParams& params, const StopFlag& stop) {
  SilenceFinder finder(params);
  FENN_TRY_ASSIGN(const bool had_sound, each_chunk(path, stop, [&](std::span<const float> c) {
                    finder.add(c);
                    return true;
                  }));
  if (!had_sound) return std::vector<Span>{};
  return finder.finish();
}

Result<BeatsResult> find_beats(const std::string& path, const StopFlag& stop) {
  constexpr std::size_t kMostSamples = 57'600'000;  // 20 minutes of mono at 48 kHz
  std::vector<float> mono;
  FENN_TRY_ASSIGN(const bool had_sound, each_chunk(path, stop, [&](std::span<const float> c) {
                    // The chunk that crosses the mark is used whole.
                    for (std::size_t i = 0; i + 1 < c.size(); i += 2) mono.push_back((c[i] + c[i + 1]) * 0.5f);
                    return mono.size() < kMostSamples;
                  }));
  if (!had_sound) return BeatsResult{};
  return analyse_beats(mono);
}

}  // namespace fenn
