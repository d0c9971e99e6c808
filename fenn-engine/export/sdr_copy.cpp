#include "fenn-engine/export/sdr_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "fenn-engine/export/channel.h"
#include "fenn-engine/io/encoder.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/sound_source.h"
#include "fenn-engine/io/video_reader.h"

namespace fenn {
namespace {

// Frames decoded ahead of the writer: a few at the copy's size (8 MB each at 1080p).
constexpr std::size_t kFramesAhead = 3;

// Bits a second for a copy: 0.12 a pixel a frame (about 7.5 Mbit/s at 1080p30), between 1 and
// 40 Mbit/s.
std::uint32_t copy_bitrate(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
  const double bits = 0.12 * w * h * fps;
  return static_cast<std::uint32_t>(std::clamp(bits, 1e6, 40e6));
}

// The picture cut to the even size the writer takes (no copy when it already is).
const Picture& even_picture(const Picture& p, std::uint32_t w, std::uint32_t h, Picture& cut) {
  if (p.width == w && p.height == h) return p;
  cut.width = w;
  cut.height = h;
  cut.stride = std::size_t{4} * w;
  cut.opaque = true;
  cut.bytes.resize(cut.stride * h);
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(cut.bytes.data() + y * cut.stride, p.bytes.data() + y * p.stride, cut.stride);
  return cut;
}

}  // namespace

Status write_sdr_copy(const std::string& source, const std::string& target, const OptStop& stop) {
  FENN_TRY_ASSIGN(MediaInfo info, probe_av(source));
  if (info.kind != MediaKind::Video) return EngineError::cant_read(source);
  // A square bound of the longer side at the copy's scale: upright either way round, the shorter
  // side at most kSdrCopyShortSide. The decoder keeps to an export's clip worker's threads: a
  // 4K HEVC decoder with a thread for every processor holds gigabytes of frames.
  const std::uint32_t shorter = std::max<std::uint32_t>(1, std::min(info.w, info.h));
  const double scale = std::min(1.0, static_cast<double>(kSdrCopyShortSide) / shorter);
  const auto side = static_cast<std::uint32_t>(std::max(2.0, std::round(std::max(info.w, info.h) * scale)));
  FENN_TRY_ASSIGN(auto reader, VideoReader::open(source, side, side, stop, std::nullopt, DecodeThreads::Shared));
  const std::uint32_t fps =
      std::isfinite(info.fps) && info.fps >= 1 ? static_cast<std::uint32_t>(std::lround(info.fps)) : 30;
  EncoderSettings settings;
  settings.width = reader->picture_width() & ~1u;
  settings.height = reader->picture_height() & ~1u;
  settings.fps = fps;
  settings.bitrate = copy_bitrate(settings.width, settings.height, fps);
  settings.codec = Codec::H264;
  settings.preset = kSdrCopyPreset;
  std::unique_ptr<SoundSource> sound;
  if (info.sound) {
    auto opened = open_sound(source, 0.0);
    if (opened.ok()) sound = std::move(opened).value();
  }
  settings.sound = sound != nullptr;
  FENN_TRY_ASSIGN(auto writer, start_sink_writer(target, settings, 2));

  const std::uint64_t frames = std::max<std::uint64_t>(1, std::llround(info.dur * fps));
  std::uint64_t n = 0;
  std::uint64_t sound_frames = 0;
  bool sound_done = sound == nullptr;
  std::vector<float> chunk;
  Picture cut;
  // The file's sound up to the end of frame n, so the muxer keeps little of either waiting.
  const auto feed_sound = [&](std::uint64_t until) -> Status {
    const std::uint64_t want = until * kSoundRate / fps;
    while (!sound_done && sound_frames < want) {
      chunk.clear();
      FENN_TRY_ASSIGN(bool more, sound->next_chunk(chunk));
      if (!more) sound_done = true;
      const std::uint64_t got = chunk.size() / 2;
      const std::uint64_t room = frames * kSoundRate / fps - std::min(sound_frames, frames * kSoundRate / fps);
      const std::uint64_t take = std::min(got, room);
      if (take > 0) FENN_TRY(writer->write_sound(std::span<const float>(chunk.data(), take * 2)));
      sound_frames += take;
      if (take < got) sound_done = true;
    }
    return {};
  };
  const auto write = [&](const Picture& p) -> Status {
    if (stop_requested(stop)) return EngineError::stopped();
    FENN_TRY(writer->write_frame(n, even_picture(p, settings.width, settings.height, cut)));
    ++n;
    return feed_sound(n);
  };

  // The frames are decoded and converted on a thread of their own, a few ahead, while this one
  // hands the last to the writer. Declared in this order: leaving early drops the receiver
  // first, which ends the thread's next send, then the thread is joined, then the reader goes.
  using Read = Result<std::optional<VideoFrame>>;
  auto channel = make_channel<Read>(kFramesAhead);
  std::jthread ahead;
  Receiver<Read> decoded = std::move(channel.second);
  ahead = std::jthread([&reader, tx = std::move(channel.first)]() mutable {
    for (;;) {
      Read r = reader->next();
      const bool last = !r.ok() || !r.value().has_value();
      if (!tx.send(std::move(r)) || last) return;
    }
  });

  std::optional<VideoFrame> held;
  while (n < frames) {
    if (stop_requested(stop)) return EngineError::stopped();
    Read got = EngineError::stopped();
    const RecvStatus status = decoded.recv_for(got, std::chrono::milliseconds(250));
    if (status == RecvStatus::Timeout) continue;
    if (status == RecvStatus::Closed) break;
    FENN_TRY_ASSIGN(auto next, std::move(got));
    if (!next) break;
    // The frame held stands for every step nearer to it than to the next one.
    if (held) {
      while (n < frames && (static_cast<double>(n) + 0.5) / fps < next->t) FENN_TRY(write(held->picture));
    }
    held = std::move(next);
  }
  if (!held) return EngineError::cant_read(source);
  while (n < frames) FENN_TRY(write(held->picture));
  FENN_TRY(feed_sound(frames));
  FENN_TRY(writer->flush());
  FENN_TRY(writer->finish());
  return {};
}

}  // namespace fenn
