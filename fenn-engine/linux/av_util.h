// Shared pieces of the FFmpeg side: error mapping, owners of FFmpeg objects, and the facts of a
// file's first video stream. Only files in fenn-engine/linux/ include this header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fenn-engine/io/result.h"

namespace fenn::av {

// A failed FFmpeg call as an EngineError: Full for ENOSPC and EDQUOT, otherwise System with the
// step words and "<FFmpeg's text> (error N)" as the detail.
EngineError error(std::string_view step_words, int averror);

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// Whether a still picture's container may be opened. FFmpeg opens pictures as one-frame videos,
// decoding the whole picture to learn its streams; the picture reader, with its pixel cap, reads
// them instead.
enum class Stills { Open, Refuse };

// Whether FFmpeg took the file for a still picture (PNG, JPEG, GIF and their kind).
bool is_picture_demuxer(const AVInputFormat* f);

// Opens a file's container and reads its stream facts; the FFmpeg error code on failure. With
// Stills::Refuse a still picture fails with AVERROR_INVALIDDATA before any of it is decoded.
int open_input(const std::string& path, FormatPtr& out, Stills stills = Stills::Open);

// Whether the container's own index places samples of the stream past the end of the file: a
// file cut short (a copy or download that stopped) whose index at the front still describes the
// whole length.
bool index_reaches_past_end(AVFormatContext* fmt, int stream);

// The first video stream that is not an attached cover picture, or -1.
int first_video_stream(AVFormatContext* fmt);
// The first sound stream, or -1.
int first_audio_stream(AVFormatContext* fmt);

// A decoder for one stream; threads 0 lets FFmpeg choose.
int open_decoder(AVFormatContext* fmt, int stream, int threads, CodecPtr& out);

// The seconds to subtract from stream times: the container's start for formats whose time stamps
// start anywhere (MPEG transport and program streams), else 0.
double time_offset_s(AVFormatContext* fmt);

// The native facts of a video stream: display size (square pixels), frames a second (NaN when
// unknown) and the EXIF orientation from the display matrix.
struct VideoFacts {
  std::uint32_t display_w = 0;
  std::uint32_t display_h = 0;
  double fps = 0.0;
  std::uint16_t orientation = 1;
};
VideoFacts video_facts(AVFormatContext* fmt, int stream);

// The container's duration in seconds, else the stream's, else 0.
double media_duration(AVFormatContext* fmt, int stream);

// Seconds of a time stamp in a stream's time base (NaN for AV_NOPTS_VALUE).
double ts_seconds(int64_t ts, AVRational tb);

// Whether pictures of this range and pixel format use the full 0-255 range: tagged so, or one of
// the "j" formats that mean it whatever the tag says.
bool full_range(AVColorRange range, int format);

}  // namespace fenn::av
