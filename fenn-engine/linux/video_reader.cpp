// The video reader on libavformat + libavcodec, with libswscale turning decoded frames into BGRA
// at the reader's size (BT.601/709 matrix and range from the stream). HDR and BT.2020 frames go
// to 16-bit R'G'B' instead, which the colour converter (io/hdr.h) turns into the project's sRGB.
#include "fenn-engine/io/video_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "fenn-engine/io/files.h"
#include "fenn-engine/io/hdr.h"
#include "fenn-engine/io/orient.h"
#include "fenn-engine/linux/av_util.h"

namespace fenn {

struct RawSample {
  av::FramePtr frame;
};

void RawSampleDeleter::operator()(RawSample* s) const { delete s; }

struct VideoReader::Decoder {
  std::string path;
  av::FormatPtr fmt;
  av::CodecPtr codec;
  av::PacketPtr packet{av_packet_alloc()};
  int stream = -1;
  AVRational time_base{1, 1};
  double offset_s = 0.0;
  bool input_done = false;  // the demuxer is drained and the decoder was told
  // Damage passed over: the last good picture since the last seek (a second reference to the
  // decoder's frame, which stands in for damaged ones), the pictures that could not be decoded
  // since the reader was opened, and those since the last good one.
  av::FramePtr last_good;
  std::uint64_t damaged = 0;
  std::uint64_t damaged_in_a_row = 0;
  std::uint64_t most_damaged_in_a_row = 60;  // kLongestDamage_s of the stream's pictures
  std::uint32_t out_w = 0, out_h = 0;  // decoded size before orientation
  // The scaler, rebuilt when the decoded frames change form.
  av::SwsPtr sws;
  int sws_w = -1, sws_h = -1, sws_fmt = -1, sws_space = -1, sws_range = -1;
  ColourKind sws_kind;
  av::FramePtr scaled{av_frame_alloc()};
  // HDR and wide-gamut frames: their tables, and the converted rows at the reader's size.
  std::unique_ptr<ColourConverter> colours;
  std::vector<std::uint8_t> converted;
};

namespace {

// Decoding threads of one video. Each holds frames of its own, so libavcodec's choice (one per
// processor and one more, at most 16) kept about 80 MB a 1080x1920 clip: a reader working alone
// takes it. Four decode such a clip well past the speed an export takes it at, and the clip
// worker decodes ahead on a thread of its own.
constexpr int kSharedDecoderThreads = 4;
// HDR frames of at least this many pixels are tone mapped in kConvertBands bands at once.
constexpr std::uint64_t kBandedPixels = 1u << 20;
constexpr std::uint32_t kConvertBands = 4;
constexpr int kAutomaticThreads = 0;

int decoder_threads(DecodeThreads threads) {
  switch (threads) {
    case DecodeThreads::Alone: return kAutomaticThreads;
    case DecodeThreads::One: return 1;
    case DecodeThreads::Shared: break;
  }
  return kSharedDecoderThreads;
}

int sws_colorspace(const AVFrame* f) {
  switch (f->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default: return f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool full_range(const AVFrame* f) { return av::full_range(f->color_range, f->format); }

// The transfer and primaries a frame declares, or else its stream (a container's colour box);
// what neither says is taken as BT.709.
ColourKind colour_kind(const AVFrame* f, const AVCodecParameters* stream) {
  const AVColorTransferCharacteristic trc = f->color_trc != AVCOL_TRC_UNSPECIFIED ? f->color_trc : stream->color_trc;
  const AVColorPrimaries pri = f->color_primaries != AVCOL_PRI_UNSPECIFIED ? f->color_primaries : stream->color_primaries;
  ColourKind k;
  if (trc == AVCOL_TRC_ARIB_STD_B67) k.transfer = Transfer::Hlg;
  else if (trc == AVCOL_TRC_SMPTE2084) k.transfer = Transfer::Pq;
  if (pri == AVCOL_PRI_BT2020) k.primaries = Primaries::Bt2020;
  return k;
}

// Frames decoded ahead of a file's first pictures: enough for a decoder that gives a few
// made-up pictures first to tell that it can't read the file.
constexpr unsigned kFramesChecked = 5;

// first_frames_decode once per version of a file (its path, size and change time) for the life
// of the process; a file whose facts can't be read is left to the opening.
Status first_frames_checked(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::string key = path + '\0' + std::to_string(st.st_size) + '\0' + std::to_string(st.st_mtim.tv_sec) + '.' +
                          std::to_string(st.st_mtim.tv_nsec);
  static std::mutex m;
  static std::map<std::string, bool> known;
  {
    std::lock_guard lock(m);
    if (auto it = known.find(key); it != known.end()) return it->second ? Status() : Status(unreadable_error(path));
  }
  Status checked = first_frames_decode(path, kFramesChecked);
  if (checked.ok() || checked.error().is(EngineError::Kind::CantRead)) {
    std::lock_guard lock(m);
    known[key] = checked.ok();
  }
  return checked;
}

// A failure while reading a video that reads: out of memory is the computer's; anything else
// is the file's, and names it.
EngineError reading_error(const std::string& path, int averror) {
  if (averror == AVERROR(ENOMEM)) return av::error(step::reading_video, averror);
  return unreadable_error(path);
}

// One more picture of the file that could not be decoded; CantRead once there were too many in
// a row.
Status count_damaged(VideoReader::Decoder& d) {
  ++d.damaged;
  if (++d.damaged_in_a_row > d.most_damaged_in_a_row) return unreadable_error(d.path);
  return {};
}

}  // namespace

VideoReader::VideoReader(std::unique_ptr<Decoder> dec, OptStop stop) : dec_(std::move(dec)), stop_(std::move(stop)) {}
VideoReader::~VideoReader() = default;

std::uint32_t VideoReader::picture_width() const {
  return orientation_swaps(orientation) ? dec_->out_h : dec_->out_w;
}
std::uint32_t VideoReader::picture_height() const {
  return orientation_swaps(orientation) ? dec_->out_w : dec_->out_h;
}

Result<std::unique_ptr<VideoReader>> VideoReader::open(const std::string& path, std::uint32_t width_bound,
                                                       std::uint32_t height_bound, OptStop stop,
                                                       std::optional<double> start_s, DecodeThreads threads) {
  FENN_TRY(require_file(path));
  FENN_TRY(ensure_media());
  auto dec = std::make_unique<Decoder>();
  if (!dec->packet || !dec->scaled) return EngineError::system(step::reading_video, "out of memory");
  dec->path = path;
  // A still picture is no video: the picture reader reads it, within its pixel cap.
  if (av::open_input(path, dec->fmt, av::Stills::Refuse) < 0) return unreadable_error(path);
  dec->stream = av::first_video_stream(dec->fmt.get());
  if (dec->stream < 0) return unreadable_error(path);
  if (av::open_decoder(dec->fmt.get(), dec->stream, decoder_threads(threads), dec->codec) < 0) return unreadable_error(path);
  // Only the video stream is demuxed.
  for (unsigned i = 0; i < dec->fmt->nb_streams; ++i) {
    dec->fmt->streams[i]->discard = static_cast<int>(i) == dec->stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  AVStream* st = dec->fmt->streams[dec->stream];
  dec->time_base = st->time_base;
  dec->offset_s = av::time_offset_s(dec->fmt.get());
  const av::VideoFacts facts = av::video_facts(dec->fmt.get(), dec->stream);
  const Size2 out = reader_output_size(facts.display_w, facts.display_h, width_bound, height_bound, facts.orientation);
  if (out.w == 0 || out.h == 0) return unreadable_error(path);
  dec->out_w = out.w;
  dec->out_h = out.h;
  const double duration = av::media_duration(dec->fmt.get(), dec->stream);
  const double fps = std::isfinite(facts.fps) && facts.fps > 0 ? std::min(facts.fps, 1000.0) : 30.0;
  dec->most_damaged_in_a_row = static_cast<std::uint64_t>(std::ceil(kLongestDamage_s * fps));
  // A decoder that can't read a file's first pictures may still give a few unmarked ones (a plain
  // green) before it tells: each version of a file is tried once, ahead of its pictures.
  if (threads != DecodeThreads::One) FENN_TRY(first_frames_checked(path));

  std::unique_ptr<VideoReader> reader(new VideoReader(std::move(dec), std::move(stop)));
  reader->duration = duration;
  reader->orientation = facts.orientation;
  if (start_s.has_value()) FENN_TRY(reader->seek(*start_s));
  return reader;
}

Result<std::optional<RawFrame>> VideoReader::read_next() {
  if (stop_requested(stop_)) return EngineError::stopped();
  Decoder& d = *dec_;
  av::FramePtr frame(av_frame_alloc());
  if (!frame) return EngineError::system(step::reading_video, "out of memory");
  for (;;) {
    int r = avcodec_receive_frame(d.codec.get(), frame.get());
    if (r == 0) {
      RawFrame raw;
      raw.t = av::ts_seconds(frame->best_effort_timestamp, d.time_base) - d.offset_s;
      if (frame->decode_error_flags != 0) {
        // A frame the decoder could only patch up (slices it could not decode, references it
        // never had) holds what the decoder filled in, often a plain green: the last good
        // picture stands in for it, and without one it is passed over.
        FENN_TRY(count_damaged(d));
        av::FramePtr before(d.last_good ? av_frame_clone(d.last_good.get()) : nullptr);
        av_frame_unref(frame.get());
        if (!before) continue;
        raw.stands_in = true;
        raw.damaged_through = d.damaged;
        raw.sample.reset(new RawSample{std::move(before)});
        return std::optional<RawFrame>(std::move(raw));
      }
      d.damaged_in_a_row = 0;
      d.last_good.reset(av_frame_clone(frame.get()));  // none when there is no memory for it
      raw.damaged_through = d.damaged;
      raw.sample.reset(new RawSample{std::move(frame)});
      return std::optional<RawFrame>(std::move(raw));
    }
    if (r == AVERROR_EOF) return std::optional<RawFrame>();
    if (r == AVERROR(ENOMEM)) return av::error(step::reading_video, r);
    if (r != AVERROR(EAGAIN)) {
      // A threaded decoder tells of a packet it couldn't decode only here, some packets later:
      // passed over as below.
      FENN_TRY(count_damaged(d));
      continue;
    }
    if (d.input_done) return std::optional<RawFrame>();
    // Feed the decoder the next packet of the stream; the end of the file drains it.
    for (;;) {
      r = av_read_frame(d.fmt.get(), d.packet.get());
      if (r == AVERROR_EOF || (r == AVERROR(EIO) && d.fmt->pb != nullptr && avio_feof(d.fmt->pb))) {
        // The end of a file cut short, whose index promised more.
        if (av::index_reaches_past_end(d.fmt.get(), d.stream)) return unreadable_error(d.path);
        d.input_done = true;
        avcodec_send_packet(d.codec.get(), nullptr);
        break;
      }
      // The container can't give what its index promises (a file cut short or damaged): the
      // sentence names the file.
      if (r < 0) return reading_error(d.path, r);
      if (d.packet->stream_index != d.stream) {
        av_packet_unref(d.packet.get());
        continue;
      }
      r = avcodec_send_packet(d.codec.get(), d.packet.get());
      av_packet_unref(d.packet.get());
      if (r == AVERROR(ENOMEM)) return av::error(step::reading_video, r);
      // A packet the decoder refuses is a picture of the file it can't decode: passed over, so
      // the picture before it stays on. (The frames of a stream cut inside a group, before its
      // first key frame, are dropped by the decoders without a word.)
      if (r < 0 && r != AVERROR(EAGAIN)) FENN_TRY(count_damaged(d));
      break;
    }
  }
}

std::uint64_t VideoReader::damaged_pictures() const { return dec_->damaged; }

Result<Picture> VideoReader::copy_sample_pixels(const RawFrame& raw, Picture spare) {
  Decoder& d = *dec_;
  // A frame of another form than the decoder said is the file's doing.
  if (!raw.sample || !raw.sample->frame) return unreadable_error(d.path);
  const AVFrame* f = raw.sample->frame.get();
  if (f->width <= 0 || f->height <= 0 || f->format < 0) return unreadable_error(d.path);
  const int space = sws_colorspace(f);
  const int range = full_range(f) ? 1 : 0;
  const ColourKind kind = colour_kind(f, d.fmt->streams[d.stream]->codecpar);
  const bool convert = needs_colour_conversion(kind);
  if (!d.sws || d.sws_w != f->width || d.sws_h != f->height || d.sws_fmt != f->format || d.sws_space != space ||
      d.sws_range != range || d.sws_kind != kind) {
    SwsContext* s = sws_alloc_context();
    if (s == nullptr) return EngineError::system(step::reading_video, "out of memory");
    d.sws.reset(s);
    av_opt_set_int(s, "srcw", f->width, 0);
    av_opt_set_int(s, "srch", f->height, 0);
    av_opt_set_int(s, "src_format", f->format, 0);
    av_opt_set_int(s, "dstw", d.out_w, 0);
    av_opt_set_int(s, "dsth", d.out_h, 0);
    av_opt_set_int(s, "dst_format", convert ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
    // One thread: beside the decoder's own threads, a threaded scaler measured half as fast
    // (1080x1920 to BGRA: 375 frames a second with one thread, 197 with the automatic count).
    av_opt_set_int(s, "threads", 1, 0);
    int r = sws_init_context(s, nullptr, nullptr);
    if (r < 0) {
      d.sws.reset();
      return reading_error(d.path, r);
    }
    const int* table = sws_getCoefficients(space);
    int *inv = nullptr, *tab = nullptr, src_range = 0, dst_range = 0, bright = 0, contrast = 0, sat = 0;
    if (sws_getColorspaceDetails(s, &inv, &src_range, &tab, &dst_range, &bright, &contrast, &sat) >= 0) {
      sws_setColorspaceDetails(s, table, range, table, 1, bright, contrast, sat);
    }
    d.sws_w = f->width, d.sws_h = f->height, d.sws_fmt = f->format, d.sws_space = space, d.sws_range = range;
    d.sws_kind = kind;
    if (convert && (!d.colours || d.colours->kind() != kind)) d.colours = std::make_unique<ColourConverter>(kind);
    av_frame_unref(d.scaled.get());
    d.scaled->width = static_cast<int>(d.out_w);
    d.scaled->height = static_cast<int>(d.out_h);
    d.scaled->format = convert ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_BGRA;
    // Padded rows: the scaler may write past a tight row.
    r = av_frame_get_buffer(d.scaled.get(), 64);
    if (r < 0) return reading_error(d.path, r);
  }
  int r = av_frame_make_writable(d.scaled.get());
  if (r < 0) return reading_error(d.path, r);
  r = sws_scale_frame(d.sws.get(), d.scaled.get(), f);
  if (r < 0) return reading_error(d.path, r);
  const AVFrame* s = d.scaled.get();
  const std::uint8_t* rows = s->data[0];
  std::ptrdiff_t stride = s->linesize[0];
  if (convert) {
    const std::size_t tight = std::size_t{4} * d.out_w;
    d.converted.resize(tight * d.out_h);
    const auto convert_rows = [&](std::uint32_t from, std::uint32_t to) {
      for (std::uint32_t y = from; y < to; ++y) {
        d.colours->convert_row(reinterpret_cast<const std::uint16_t*>(s->data[0] + std::ptrdiff_t(y) * s->linesize[0]),
                               d.converted.data() + tight * y, d.out_w);
      }
    };
    // The tone map is most of an HDR frame's reading: a large picture is converted in bands on a
    // few threads (a 1080p frame takes about 30 ms on one).
    const std::uint32_t bands = std::uint64_t{d.out_w} * d.out_h >= kBandedPixels ? kConvertBands : 1;
    {
      std::vector<std::jthread> helpers;
      std::uint32_t k = 1;
      try {
        for (; k < bands; ++k) helpers.emplace_back(convert_rows, d.out_h * k / bands, d.out_h * (k + 1) / bands);
      } catch (const std::system_error&) {
        // No thread to be had: this one converts the bands not started.
      }
      convert_rows(0, d.out_h / bands);
      if (k < bands) convert_rows(d.out_h * k / bands, d.out_h);
    }  // the helpers are joined here
    rows = d.converted.data();
    stride = static_cast<std::ptrdiff_t>(tight);
  }
  const std::size_t len = static_cast<std::size_t>(stride) * d.out_h;
  auto px = copy_oriented(rows, len, 0, stride, d.out_w, d.out_h, orientation, ForceOpaque::Yes,
                         std::move(spare.bytes));
  if (!px) return unreadable_error(d.path);
  Picture p;
  p.width = px->width;
  p.height = px->height;
  p.stride = std::size_t{4} * px->width;
  p.bytes = std::move(px->bytes);
  p.opaque = true;
  return p;
}

Status VideoReader::seek(double t) {
  Decoder& d = *dec_;
  double a = t;
  if (duration > 0 && !std::isnan(duration - 0.1)) a = std::min(a, duration - 0.1);
  if (!(a >= 0)) a = 0;  // also NaN
  const double threshold = t + 0.001;
  // HEVC from x265 has open GOPs: a seek can land on a frame past the target, so a second
  // earlier is tried before five seconds earlier and the start.
  const double positions[4] = {a, std::max(a - 1, 0.0), std::max(a - 5, 0.0), 0.0};
  for (double p : positions) {
    if (!(fresh && p == 0)) {
      double secs = std::max(p, 0.0) + d.offset_s;
      // Seconds in the stream's ticks, within 64 bits (a file without a duration lets any time through).
      const double ticks = secs / av_q2d(d.time_base);
      int64_t ts = !(ticks > 0) ? 0 : ticks >= 9.2e18 ? std::numeric_limits<int64_t>::max() : std::llround(ticks);
      if (d.fmt->streams[d.stream]->start_time != AV_NOPTS_VALUE && p == 0) {
        ts = std::min(ts, d.fmt->streams[d.stream]->start_time);
      }
      int r = av_seek_frame(d.fmt.get(), d.stream, ts, AVSEEK_FLAG_BACKWARD);
      if (r < 0) {
        if (current.has_value()) return {};
        if (!fresh) return reading_error(d.path, r);
      }
      avcodec_flush_buffers(d.codec.get());
      d.input_done = false;
      // The picture before a damaged one after the seek is no longer the last one read.
      d.last_good.reset();
      d.damaged_in_a_row = 0;
      current.reset();
      ahead.reset();
      ended = false;
    }
    fresh = false;
    if (!ahead.has_value() && !ended) {
      FENN_TRY_ASSIGN(auto f, read_next());
      if (f.has_value()) ahead = std::move(f);
      else ended = true;
    }
    if (ahead.has_value()) {
      current = std::move(ahead);
      ahead.reset();
      while (!ended) {
        FENN_TRY_ASSIGN(auto f, read_next());
        if (!f.has_value()) {
          ended = true;
          break;
        }
        if (f->t > threshold) {
          ahead = std::move(f);
          break;
        }
        current = std::move(f);
      }
    }
    if (p == 0 || (current.has_value() && current->t <= threshold)) return {};
  }
  return {};
}

Status first_frames_decode(const std::string& path, unsigned frames) {
  FENN_TRY_ASSIGN(auto reader, VideoReader::open(path, 64, 64, std::nullopt, std::nullopt, DecodeThreads::One));
  for (unsigned n = 0; n < frames; ++n) {
    auto frame = reader->read_next();
    // Whatever stops the decoder this early, the file is one it can't read; so is a damaged
    // picture among its first, which the reader would otherwise pass over.
    if (!frame.ok()) return frame.error().is(EngineError::Kind::Missing) ? frame.take_error() : unreadable_error(path);
    if (reader->damaged_pictures() > 0) return unreadable_error(path);
    if (!frame->has_value()) {
      if (n == 0) return unreadable_error(path);  // a video stream with no frame to show
      break;
    }
  }
  return {};
}

Result<std::optional<VideoFrame>> VideoReader::next() { return next_reusing(Picture{}); }

Result<std::optional<VideoFrame>> VideoReader::next_reusing(Picture spare) {
  std::optional<RawFrame> raw;
  if (current.has_value()) {
    raw = std::move(current);
    current.reset();
  } else if (ahead.has_value()) {
    raw = std::move(ahead);
    ahead.reset();
  } else {
    if (ended) return std::optional<VideoFrame>();
    FENN_TRY_ASSIGN(raw, read_next());
    if (!raw.has_value()) {
      ended = true;
      return std::optional<VideoFrame>();
    }
  }
  FENN_TRY_ASSIGN(Picture pic, copy_sample_pixels(*raw, std::move(spare)));
  return std::optional<VideoFrame>(VideoFrame{raw->t, std::move(pic), raw->stands_in, raw->damaged_through});
}

}  // namespace fenn
