#include "fenn-engine/analysis/sound_analysis.h"

#include <algorithm>
#include <utility>

#include "fenn-engine/analysis/waveform.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/sound_source.h"

namespace fenn {
namespace {

// Opens the sound of a probed file from second 0 and hands every chunk to `take` until the
// source ends or `take` answers false. Answers false when the file has no sound.
template <class Take>
Result<bool> each_chunk_of(const std::string& path, const MediaInfo& info, const StopFlag& stop, Take&& take) {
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

// The same after probing the file.
template <class Take>
Result<bool> each_chunk(const std::string& path, const StopFlag& stop, Take&& take) {
  FENN_TRY_ASSIGN(const MediaInfo info, probe_media(path));
  return each_chunk_of(path, info, stop, std::forward<Take>(take));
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
  constexpr std::size_t kChunk = 4800;              // the sound source's usual chunk, in frames
  // The samples are held whole, up to the mark and one chunk past it: room for all of them is
  // made once, so no doubling holds an old and a new copy at the top. The room follows the
  // probed length; a file that turns out longer than it said gets the whole bound in one step.
  FENN_TRY_ASSIGN(const MediaInfo info, probe_media(path));
  if (!info.sound) return BeatsResult{};
  const double said = info.dur * 48000.0;
  const std::size_t room =
      said > 0 && said < double(kMostSamples) ? std::size_t(said) + 2 * kChunk : kMostSamples + kChunk;
  std::vector<float> mono;
  mono.reserve(room);
  FENN_TRY_ASSIGN(const bool had_sound, each_chunk_of(path, info, stop, [&](std::span<const float> c) {
                    const std::size_t n = c.size() / 2;
                    if (mono.size() + n > mono.capacity())
                      mono.reserve(std::max(mono.size() + n, kMostSamples + kChunk));
                    // The chunk that crosses the mark is used whole.
                    for (std::size_t i = 0; i + 1 < c.size(); i += 2) mono.push_back((c[i] + c[i + 1]) * 0.5f);
                    return mono.size() < kMostSamples;
                  }));
  if (!had_sound) return BeatsResult{};
  return analyse_beats(mono);
}

}  // namespace fenn
