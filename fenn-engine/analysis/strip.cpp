/*
 * Answers a list of times with small JPEGs, one entry per time, from a video or from a still whose
 * JPEG is repeated. The video reader is opened once and moved from time to time, so close, rising
 * times cost a few more decoded frames instead of a seek. A frame that can't be reached or copied
 * leaves an empty entry, while a stop or a failing small_picture ends the whole call.
 */
#include <cmath>
#include <limits>

#include "fenn-engine/analysis/strip.h"
#include "fenn-engine/io/files.h"
#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/video_reader.h"

namespace fenn {
namespace {

// Reaches time t on the reader: reads on from the current frame when t lies just after it,
// else seeks. Afterwards `current` (if any) is the frame for t.
Status reach(VideoReader& reader, double t) {
  // An earlier time, or one 1.5 s or more ahead, seeks. The 0.001 lets a frame stamped a hair
  // after t still count as the frame for t, here and in the loop.
  const bool read_on =
      reader.current && reader.current->t <= t + 0.001 && t - reader.current->t < 1.5;
  if (!read_on) return reader.seek(t);
  for (;;) {
    std::optional<RawFrame> frame;
    if (reader.ahead) {
      // The frame read one too far by an earlier call comes first, or it would be skipped. Moving
      // out of an optional leaves it engaged, hence the reset.
      frame = std::move(reader.ahead);
      reader.ahead.reset();
    } else if (!reader.ended) {
      FENN_TRY_ASSIGN(frame, reader.read_next());
      if (!frame) {
        // The last frame stays current and goes on serving times after it.
        reader.ended = true;
        return {};
      }
    } else {
      return {};
    }
    if (frame->t <= t + 0.001) {
      reader.current = std::move(frame);
    } else {
      reader.ahead = std::move(frame);
      return {};
    }
  }
}

}  // namespace

Result<std::vector<std::optional<Jpeg>>> frames_strip(const std::string& path, const std::vector<double>& times,
                                                      std::uint32_t height, const StopFlag& stop) {
  FENN_TRY(require_file(path));
  if (stop.is_set()) return EngineError::stopped();

  // A picture is read by the picture reader only, within its pixel cap: the video reader
  // refuses stills. One too large to read gives the reader's sentence.
  auto as_picture = [&]() -> std::optional<Result<std::vector<std::optional<Jpeg>>>> {
    auto picture = read_picture(path);
    if (!picture.ok()) {
      // Any other error means the file is no readable picture, and nullopt lets the caller go on.
      if (picture.error().is(EngineError::Kind::Project)) return picture.take_error();
      return std::nullopt;
    }
    auto jpeg = small_picture(*picture, height);
    if (!jpeg.ok()) return jpeg.take_error();
    return std::vector<std::optional<Jpeg>>(times.size(), *jpeg);
  };
  const bool av_ending = is_av_extension(path);
  if (!av_ending) {
    if (auto answer = as_picture()) return std::move(*answer);
  }

  constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
  // Doubling a height of 2^31 or more would wrap around in 32 bits, so the bound is dropped there.
  const std::uint32_t height_bound = height >= (1u << 31) ? kUnbounded : height * 2;
  auto opened = VideoReader::open(path, kUnbounded, height_bound, stop, std::nullopt, DecodeThreads::Alone);
  if (!opened.ok()) {
    if (opened.error().is(EngineError::Kind::CantRead)) {
      auto info = probe_av(path);
      if (info.ok() && info->kind == MediaKind::Audio) return std::vector<std::optional<Jpeg>>(times.size());
      // A picture under a video's ending.
      if (av_ending) {
        if (auto answer = as_picture()) return std::move(*answer);
      }
    }
    return opened.take_error();
  }
  VideoReader& reader = **opened;

  std::vector<std::optional<Jpeg>> out;
  out.reserve(times.size());
  for (const double t : times) {
    if (stop.is_set()) return EngineError::stopped();
    // A duration of 0 or less switches the upper bound off. With 10 s, a time of 10.4 is still
    // tried and 10.6 gives an empty entry.
    if (!std::isfinite(t) || t < -0.001 || (reader.duration > 0 && t > reader.duration + 0.5)) {
      out.emplace_back();
      continue;
    }
    if (Status reached = reach(reader, t); !reached.ok()) {
      // A stop must not pass for a missing frame. Other failures push an empty entry, so the
      // entries keep matching the times by index.
      if (reached.error().is(EngineError::Kind::Stopped)) return EngineError::stopped();
      out.emplace_back();
      continue;
    }
    if (!reader.current) {
      out.emplace_back();
      continue;
    }
    auto picture = reader.copy_sample_pixels(*reader.current);
    if (!picture.ok()) {
      if (picture.error().is(EngineError::Kind::Stopped)) return EngineError::stopped();
      out.emplace_back();
      continue;
    }
    FENN_TRY_ASSIGN(Jpeg jpeg, small_picture(*picture, height));
    out.emplace_back(std::move(jpeg));
  }
  return out;
}

}  // namespace fenn
