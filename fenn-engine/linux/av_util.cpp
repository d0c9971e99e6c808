/*
 * Turns FFmpeg's C calls into owned objects, plain numbers and engine errors for the rest of the
 * platform code. A caller opens the container first, picks a stream index from it, and passes both
 * to the decoder and fact functions, which index the stream array directly. Openers return 0 or a
 * negative FFmpeg code and fill their out parameter just on success; `error` turns such a code
 * into an EngineError. No state is kept between calls.
 */
#include "fenn-engine/linux/av_util.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <fmt/format.h>

extern "C" {
#include <libavutil/display.h>
}

#include "fenn-engine/io/orient.h"

namespace fenn::av {

EngineError error(std::string_view step_words, int averror) {
  if (averror == AVERROR(ENOSPC) || averror == AVERROR(EDQUOT)) return EngineError::full();
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, buf, sizeof buf);
  return EngineError::system(step_words, fmt::format("{} (error {})", buf, averror));
}

bool is_picture_demuxer(const AVInputFormat* f) {
  const std::string_view name = f->name;
  // Matches names such as "png_pipe": of its 8 characters the last 5 are compared. A name must be
  // longer than the suffix, so `substr` never starts before 0.
  return name == "image2" || name == "gif" || name == "apng" ||
         (name.size() > 5 && name.substr(name.size() - 5) == "_pipe");
}

int open_input(const std::string& path, FormatPtr& out, Stills stills) {
  AVFormatContext* f = nullptr;
  int r = avformat_open_input(&f, path.c_str(), nullptr, nullptr);
  if (r < 0) return r;
  // Owned from here on, so each early return below closes the container. A failed
  // avformat_open_input frees its context itself.
  FormatPtr owned(f);
  // Must come before avformat_find_stream_info, which may decode pictures to learn the stream's
  // facts.
  if (stills == Stills::Refuse && is_picture_demuxer(f->iformat)) return AVERROR_INVALIDDATA;
  r = avformat_find_stream_info(f, nullptr);
  if (r < 0) return r;
  out = std::move(owned);
  return 0;
}

bool index_reaches_past_end(AVFormatContext* fmt, int stream) {
  if (fmt->pb == nullptr || stream < 0 || static_cast<unsigned>(stream) >= fmt->nb_streams) return false;
  const int64_t size = avio_size(fmt->pb);
  if (size <= 0) return false;
  AVStream* st = fmt->streams[stream];
  // Walks back from the end, passing over entries without a position, and lets the first usable
  // one decide. In a file of 1000 bytes, an entry at 900 with size 200 ends at 1100 and gives
  // true.
  for (int k = avformat_index_get_entries_count(st) - 1; k >= 0; --k) {
    const AVIndexEntry* e = avformat_index_get_entry(st, k);
    if (e == nullptr || e->pos < 0) continue;
    return e->pos + std::max(e->size, 0) > size;  // the last sample with a place
  }
  return false;
}

int first_video_stream(AVFormatContext* fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
        st->codecpar->width > 0 && st->codecpar->height > 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int first_audio_stream(AVFormatContext* fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  }
  return -1;
}

int open_decoder(AVFormatContext* fmt, int stream, int threads, CodecPtr& out) {
  const AVStream* st = fmt->streams[stream];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return AVERROR_DECODER_NOT_FOUND;
  CodecPtr c(avcodec_alloc_context3(codec));
  if (!c) return AVERROR(ENOMEM);
  int r = avcodec_parameters_to_context(c.get(), st->codecpar);
  if (r < 0) return r;
  c->pkt_timebase = st->time_base;
  // The thread count has to be set before avcodec_open2, which sets up the threads.
  c->thread_count = threads;
  r = avcodec_open2(c.get(), codec, nullptr);
  if (r < 0) return r;
  out = std::move(c);
  return 0;
}

double time_offset_s(AVFormatContext* fmt) {
  // start_time counts in microseconds (AV_TIME_BASE), so 1400000 gives 1.4 s.
  if ((fmt->iformat->flags & AVFMT_TS_DISCONT) && fmt->start_time != AV_NOPTS_VALUE && fmt->start_time > 0) {
    return static_cast<double>(fmt->start_time) / AV_TIME_BASE;
  }
  return 0.0;
}

VideoFacts video_facts(AVFormatContext* fmt, int stream) {
  AVStream* st = fmt->streams[stream];
  VideoFacts v;
  std::uint64_t w = static_cast<std::uint32_t>(std::max(st->codecpar->width, 0));
  std::uint64_t h = static_cast<std::uint32_t>(std::max(st->codecpar->height, 0));
  AVRational sar = av_guess_sample_aspect_ratio(fmt, st, nullptr);
  // An unknown ratio (0) or a square one leaves the width alone. 1440 wide at 4:3 gives (1440 x 4
  // x 2 + 3) / 6 = 1920; the height never changes.
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
    // width x n / d, halves away from zero, at least 1
    w = std::max<std::uint64_t>(1, (w * static_cast<std::uint64_t>(sar.num) * 2 + sar.den) /
                                        (2 * static_cast<std::uint64_t>(sar.den)));
  }
  v.display_w = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, 0xFFFFFFFFu));
  v.display_h = static_cast<std::uint32_t>(h);
  AVRational r = st->avg_frame_rate;
  // The average rate is preferred; r_frame_rate serves when the average is unset.
  if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
  v.fps = (r.num > 0 && r.den > 0) ? av_q2d(r) : std::numeric_limits<double>::quiet_NaN();
  const auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  // Entries 0, 1, 3 and 4 of the row-ordered 3x3 matrix hold the turn and mirror. Without a matrix
  // the orientation stays 1.
  if (m != nullptr) v.orientation = orientation_from_matrix(m[0], m[1], m[3], m[4]);
  return v;
}

double media_duration(AVFormatContext* fmt, int stream) {
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) return static_cast<double>(fmt->duration) / AV_TIME_BASE;
  // A negative stream is allowed here and skips the fallback.
  if (stream >= 0) {
    const AVStream* st = fmt->streams[stream];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return static_cast<double>(st->duration) * av_q2d(st->time_base);
  }
  return 0.0;
}

double ts_seconds(int64_t ts, AVRational tb) {
  // AV_NOPTS_VALUE is the smallest int64, which would otherwise pass as a huge negative time.
  if (ts == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(ts) * av_q2d(tb);
}

bool full_range(AVColorRange range, int format) {
  if (range == AVCOL_RANGE_JPEG) return true;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
  }
}

}  // namespace fenn::av
