// The video/sound probe and the picture probe.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "fenn-engine/io/files.h"
#include "fenn-engine/io/orient.h"
#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/linux/av_util.h"

namespace fenn {

namespace {

// Whether a sound stream decodes: its decoder opens with a usable rate and channel count.
bool sound_decodes(AVFormatContext* fmt, int stream) {
  if (stream < 0) return false;
  av::CodecPtr c;
  if (av::open_decoder(fmt, stream, 1, c) < 0) return false;
  return c->sample_rate > 0 && c->ch_layout.nb_channels > 0;
}

// The largest packet end of one stream, read through, for containers that give no duration.
double read_through(const std::string& path, int stream) {
  // The file is opened a second time, so reading it to the end leaves the caller's own context
  // where it was. A failed open gives 0, which probe_av then reports as the duration.
  av::FormatPtr fmt;
  if (av::open_input(path, fmt) < 0) return 0.0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    // Packets of other streams are dropped in the demuxer where it can; the index check in the
    // loop catches those it still hands out.
    fmt->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  av::PacketPtr pkt(av_packet_alloc());
  if (!pkt) return 0.0;
  const AVRational tb = fmt->streams[stream]->time_base;
  const double offset = av::time_offset_s(fmt.get());
  double end = 0.0;
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == stream) {
      int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      double t = av::ts_seconds(ts, tb);
      // Packets come in decoding order, so the last one read need not end last; hence the maximum.
      // A packet at 12.0 s lasting 0.04 s, with an offset of 2.0 s, ends at 10.04 s. A negative or
      // NaN duration counts as 0.
      if (!std::isnan(t)) end = std::max(end, t - offset + std::max<double>(0, av::ts_seconds(pkt->duration, tb)));
    }
    av_packet_unref(pkt.get());
  }
  return end;
}

}  // namespace

Result<MediaInfo> probe_av(const std::string& path) {
  FENN_TRY(ensure_media());
  av::FormatPtr fmt;
  // Still pictures are left to the picture probe.
  if (av::open_input(path, fmt, av::Stills::Refuse) < 0) return unreadable_error(path);
  // A file cut short is refused here, while the person can still tell which one it is.
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (av::index_reaches_past_end(fmt.get(), static_cast<int>(i))) return unreadable_error(path);
  }
  const int vs = av::first_video_stream(fmt.get());
  const int as = av::first_audio_stream(fmt.get());
  MediaInfo info;
  // Asked before the video branch because a video reports it too: a sound stream that won't decode
  // makes a video silent, not unreadable.
  info.sound = sound_decodes(fmt.get(), as);
  if (vs >= 0) {
    av::CodecPtr dec;
    if (av::open_decoder(fmt.get(), vs, 1, dec) < 0) return unreadable_error(path);
    const av::VideoFacts facts = av::video_facts(fmt.get(), vs);
    if (facts.display_w == 0 || facts.display_h == 0) return unreadable_error(path);
    info.kind = MediaKind::Video;
    info.fps = facts.fps;
    // A quarter turn trades the sides: 1920x1080 is reported as 1080x1920.
    const bool swap = orientation_swaps(facts.orientation);
    info.w = swap ? facts.display_h : facts.display_w;
    info.h = swap ? facts.display_w : facts.display_h;
    info.dur = av::media_duration(fmt.get(), vs);
    // Written as a negated test so that NaN also leads to the slow read, not just 0 or less.
    if (!(info.dur > 0)) info.dur = read_through(path, vs);
    return info;
  }
  // With no video stream, sound is all that is left. Past this line `as` is a valid index, since
  // sound_decodes is false for a negative one.
  if (!info.sound) return unreadable_error(path);
  info.kind = MediaKind::Audio;
  info.fps = 0;
  info.dur = av::media_duration(fmt.get(), as);
  if (!(info.dur > 0)) info.dur = read_through(path, as);
  return info;
}

Result<MediaInfo> probe_picture(const std::string& path) {
  auto head = read_picture_head(path);
  // A picture too large for the reader is refused here with the reader's own sentence.
  if (!head.ok()) return head.error().is(EngineError::Kind::Project) ? head.take_error() : unreadable_error(path);
  MediaInfo info;
  info.kind = MediaKind::Image;
  const bool swap = orientation_swaps(head->orientation);
  info.w = swap ? head->height : head->width;
  info.h = swap ? head->width : head->height;
  info.dur = 0;
  info.fps = 0;
  info.sound = false;
  return info;
}

Result<ColourKind> probe_colour_kind(const std::string& path) {
  FENN_TRY(ensure_media());
  av::FormatPtr fmt;
  if (av::open_input(path, fmt, av::Stills::Refuse) < 0) return unreadable_error(path);
  const int vs = av::first_video_stream(fmt.get());
  if (vs < 0) return unreadable_error(path);
  const AVCodecParameters* par = fmt->streams[vs]->codecpar;
  ColourKind k;
  // Other transfer or primaries tags leave `k` at its defaults. Both are read from the stream's
  // parameters, so no decoder is opened.
  if (par->color_trc == AVCOL_TRC_ARIB_STD_B67) k.transfer = Transfer::Hlg;
  else if (par->color_trc == AVCOL_TRC_SMPTE2084) k.transfer = Transfer::Pq;
  if (par->color_primaries == AVCOL_PRI_BT2020) k.primaries = Primaries::Bt2020;
  return k;
}

Result<bool> probe_full_range(const std::string& path) {
  FENN_TRY(ensure_media());
  av::FormatPtr fmt;
  if (av::open_input(path, fmt, av::Stills::Refuse) < 0) return unreadable_error(path);
  const int vs = av::first_video_stream(fmt.get());
  // No video stream is an error, not false, so a caller can't take a sound file for limited range.
  if (vs < 0) return unreadable_error(path);
  const AVCodecParameters* par = fmt->streams[vs]->codecpar;
  return av::full_range(par->color_range, par->format);
}

}  // namespace fenn
