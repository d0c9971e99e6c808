// The sound reader on libavformat + libavcodec, with libswresample making 48 kHz stereo float.
// Each resampled buffer is placed on the file's time line: within 50 ms of where the last one
// ended it is taken as continuous; otherwise the gap is filled with silence or the overlap cut.
// All the silence filled in a file's gaps together lasts no longer than the file itself. A packet
// the decoder refuses (a damaged stretch of the file) becomes silence of its length.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "fenn-engine/io/files.h"
#include "fenn-engine/io/sound_place.h"
#include "fenn-engine/io/sound_source.h"
#include "fenn-engine/linux/av_util.h"

namespace fenn {

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint64_t kSilencePiece = 48000;    // frames of silence handed out at most at once
constexpr double kMostStartPadding = 1.0;         // seconds; an MP3 encoder's delay is some 25 ms

// How long the file lasts by its own stamps, in frames: from the earliest start of its streams
// to the latest end (start plus duration), so that sound starting late in a video still has
// its gap; the container's duration when no stream gives one; none when nothing is known.
std::optional<std::int64_t> file_duration_frames(const AVFormatContext* fmt) {
  double lo = 0, hi = 0;
  bool found = false;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) continue;
    const double a = st->start_time == AV_NOPTS_VALUE ? 0.0 : av::ts_seconds(st->start_time, st->time_base);
    const double b = a + av::ts_seconds(st->duration, st->time_base);
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    lo = found ? std::min(lo, a) : a;
    hi = found ? std::max(hi, b) : b;
    found = true;
  }
  double d = hi - lo;
  if (!found) {
    if (fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0) return std::nullopt;
    d = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  }
  return static_cast<std::int64_t>(std::min(std::ceil(std::max(d, 0.0) * kRate), 9.0e18));
}

// Raw MP3 streams count the decoder's start padding (the encoder's delay, from a LAME or Xing
// header) in their time stamps: the demuxer stamps the first frame 0, the decoder drops the
// padding, and the stream starts at the padding's end. That start is the file's zero. Other
// formats stamp their padding before zero (an edit list, Ogg's pre-skip): theirs is 0 already.
double start_padding_s(const AVFormatContext* fmt, const AVStream* st) {
  if (std::string_view(fmt->iformat->name) != "mp3" || st->start_time == AV_NOPTS_VALUE) return 0.0;
  const double s = av::ts_seconds(st->start_time, st->time_base);
  return s > 0 && s <= kMostStartPadding ? s : 0.0;
}

class SoundReader final : public SoundSource {
 public:
  ~SoundReader() override { av_channel_layout_uninit(&swr_layout_); }
  Status open(const std::string& path, double start);
  Result<bool> next_chunk(std::vector<float>& out) override;

 private:
  // One decoded and resampled buffer, or the end of the stream (false).
  Result<bool> decode_buffer();
  void place(double t, const float* data, std::int64_t w);
  // A resampler from the given input form to 48 kHz stereo float; an FFmpeg error code.
  int make_resampler(int rate, int sample_fmt, const AVChannelLayout& layout);
  // A packet the decoder refused, as silence of its length at its place; `packet` none when the
  // decoder told of it only later (then as long as the last decoded buffer, where the line is).
  void silence_for(const AVPacket* packet);
  // A failure reading the file: out of memory is the computer's, anything else the file's.
  EngineError reading_error(int averror) const;
  // Whether a decoded frame still has the form the resampler was made for.
  bool resampler_fits(const AVFrame* f) const;

  std::string path_;
  av::FormatPtr fmt_;
  av::CodecPtr codec_;
  av::SwrPtr swr_;
  int swr_rate_ = 0, swr_fmt_ = -1;  // the input form of swr_
  AVChannelLayout swr_layout_{};
  av::PacketPtr packet_{av_packet_alloc()};
  av::FramePtr frame_{av_frame_alloc()};
  int stream_ = -1;
  AVRational tb_{1, 1};
  double offset_s_ = 0.0;
  bool input_done_ = false;
  bool decoder_done_ = false;
  bool swr_flushed_ = false;

  std::int64_t last_buffer_frames_ = 0;  // the length of the last decoded buffer at 48 kHz
  std::vector<float> leftover_;
  std::vector<float> scratch_;
  SoundLine line_;  // where the next frame handed out lies on the file's time line
  std::uint64_t silence_ = 0;
  // Silence the gaps may still fill, frames: a stamp that jumps ten hours in a file of two
  // seconds is a broken stamp, not ten hours of sound.
  std::int64_t gap_budget_ = std::numeric_limits<std::int64_t>::max();
  bool ended_ = false;
};

Status SoundReader::open(const std::string& path, double start) {
  if (!packet_ || !frame_) return EngineError::system(step::reading_sound, "out of memory");
  path_ = path;
  if (av::open_input(path, fmt_) < 0) return unreadable_error(path);
  stream_ = av::first_audio_stream(fmt_.get());
  if (stream_ < 0) return unreadable_error(path);
  if (av::open_decoder(fmt_.get(), stream_, 1, codec_) < 0) return unreadable_error(path);
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    fmt_->streams[i]->discard = static_cast<int>(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  tb_ = fmt_->streams[stream_]->time_base;
  if (const auto d = file_duration_frames(fmt_.get())) gap_budget_ = *d;
  offset_s_ = av::time_offset_s(fmt_.get()) + start_padding_s(fmt_.get(), fmt_->streams[stream_]);
  AVCodecContext* c = codec_.get();
  if (c->sample_rate <= 0 || c->ch_layout.nb_channels <= 0) return unreadable_error(path);
  if (make_resampler(c->sample_rate, c->sample_fmt, c->ch_layout) < 0) return unreadable_error(path);

  const double s0 = std::isnan(start) ? 0.0 : std::max(start, 0.0);
  if (s0 > 0.1) {
    // Decoding starts 0.1 s early; frames before the start are dropped as they come.
    const double at = std::max(s0 - 0.1, 0.0) + offset_s_;
    const int64_t ts = static_cast<int64_t>(std::llround(at / av_q2d(tb_)));
    if (av_seek_frame(fmt_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
      const int r = av_seek_frame(fmt_.get(), stream_, fmt_->streams[stream_]->start_time == AV_NOPTS_VALUE
                                                 ? 0
                                                 : fmt_->streams[stream_]->start_time,
                        AVSEEK_FLAG_BACKWARD);
      if (r < 0) return reading_error(r);
    }
    avcodec_flush_buffers(c);
  }
  line_.next = static_cast<std::int64_t>(std::llround(s0 * kRate));
  return {};
}

int SoundReader::make_resampler(int rate, int sample_fmt, const AVChannelLayout& layout) {
  swr_.reset();
  av_channel_layout_uninit(&swr_layout_);
  if (rate <= 0 || layout.nb_channels <= 0 || sample_fmt < 0) return AVERROR(EINVAL);
  AVChannelLayout in_layout{};
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in_layout, layout.nb_channels);
  else av_channel_layout_copy(&in_layout, &layout);
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* s = nullptr;
  int r = swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_FLT, 48000, &in_layout, static_cast<AVSampleFormat>(sample_fmt),
                              rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (r < 0 || s == nullptr) return r < 0 ? r : AVERROR(ENOMEM);
  swr_.reset(s);
  if (layout.nb_channels == 1) {
    // Mono plays at full level on both sides (the resampler's default would lower it by 3 dB).
    const double both[2] = {1.0, 1.0};
    r = swr_set_matrix(s, both, 1);
    if (r < 0) return r;
  }
  r = swr_init(s);
  if (r < 0) return r;
  swr_rate_ = rate;
  swr_fmt_ = sample_fmt;
  av_channel_layout_copy(&swr_layout_, &layout);
  return 0;
}

bool SoundReader::resampler_fits(const AVFrame* f) const {
  return swr_ && f->sample_rate == swr_rate_ && f->format == swr_fmt_ &&
         f->ch_layout.nb_channels == swr_layout_.nb_channels &&
         (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || swr_layout_.order == AV_CHANNEL_ORDER_UNSPEC ||
          av_channel_layout_compare(&f->ch_layout, &swr_layout_) == 0);
}

EngineError SoundReader::reading_error(int averror) const {
  if (averror == AVERROR(ENOMEM)) return av::error(step::reading_sound, averror);
  return unreadable_error(path_);
}

void SoundReader::silence_for(const AVPacket* packet) {
  std::int64_t w = last_buffer_frames_;
  double t = static_cast<double>(line_.next) / kRate;
  if (packet != nullptr) {
    if (packet->duration > 0) w = std::llround(av::ts_seconds(packet->duration, tb_) * kRate);
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp != AV_NOPTS_VALUE) t = av::ts_seconds(stamp, tb_) - offset_s_;
  }
  if (w <= 0) return;
  // What the resampler holds back comes out before the silence; the silence stands where the
  // packet's sound would have.
  scratch_.assign(static_cast<std::size_t>(2 * w), 0.0f);
  place(t, scratch_.data(), w);
}

void SoundReader::place(double t, const float* data, std::int64_t w) {
  const Placement p = place_sound_buffer(line_, t, w);
  // The line keeps the stamps' own positions (later buffers are placed against them); only the
  // silence handed out is bounded.
  const std::int64_t g = std::min(p.silence, gap_budget_);
  gap_budget_ -= g;
  silence_ = static_cast<std::uint64_t>(g);
  if (p.skip < w) leftover_.assign(data + 2 * p.skip, data + 2 * w);
}

Result<bool> SoundReader::decode_buffer() {
  AVCodecContext* c = codec_.get();
  for (;;) {
    if (!decoder_done_) {
      int r = avcodec_receive_frame(c, frame_.get());
      if (r == 0) {
        const AVFrame* f = frame_.get();
        if (!resampler_fits(f)) {
          // The stream changed its rate, sample form or channels (joined broadcasts, some ADTS
          // files): a new resampler for the new form. The few samples the old one held back
          // are dropped; the time stamps place what follows.
          r = make_resampler(f->sample_rate, f->format, f->ch_layout);
          if (r < 0) {
            av_frame_unref(frame_.get());
            return reading_error(r);
          }
        }
        // The resampler holds back a few samples; this buffer starts that much earlier.
        const double delay_s = static_cast<double>(swr_get_delay(swr_.get(), 48000)) / kRate;
        const double t = av::ts_seconds(f->best_effort_timestamp, tb_) - offset_s_ - delay_s;
        const int cap = swr_get_out_samples(swr_.get(), f->nb_samples);
        if (cap < 0) return reading_error(cap);
        scratch_.resize(static_cast<std::size_t>(cap) * 2 + 64);
        auto* outp = reinterpret_cast<uint8_t*>(scratch_.data());
        int got = swr_convert(swr_.get(), &outp, cap + 32, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        av_frame_unref(frame_.get());
        if (got < 0) return reading_error(got);
        if (got == 0) continue;
        last_buffer_frames_ = got;
        place(t, scratch_.data(), got);
        return true;
      }
      if (r == AVERROR_EOF) {
        decoder_done_ = true;
        continue;
      }
      if (r == AVERROR(ENOMEM)) return reading_error(r);
      if (r != AVERROR(EAGAIN)) {
        // A decoder that tells of a damaged packet only now.
        silence_for(nullptr);
        return true;
      }
      if (!input_done_) {
        r = av_read_frame(fmt_.get(), packet_.get());
        if (r == AVERROR_EOF || (r == AVERROR(EIO) && fmt_->pb != nullptr && avio_feof(fmt_->pb))) {
          input_done_ = true;
          avcodec_send_packet(c, nullptr);
          continue;
        }
        if (r < 0) return reading_error(r);
        bool refused = false;
        if (packet_->stream_index == stream_) {
          r = avcodec_send_packet(c, packet_.get());
          if (r == AVERROR(ENOMEM)) {
            av_packet_unref(packet_.get());
            return reading_error(r);
          }
          // A damaged packet is passed over, as silence as long as it.
          refused = r < 0 && r != AVERROR(EAGAIN);
          if (refused) silence_for(packet_.get());
        }
        av_packet_unref(packet_.get());
        if (refused) return true;
        continue;
      }
      decoder_done_ = true;
      continue;
    }
    if (!swr_flushed_) {
      // The resampler's tail follows the last buffer.
      swr_flushed_ = true;
      const int cap = std::max(swr_get_out_samples(swr_.get(), 0), 0) + 64;
      scratch_.resize(static_cast<std::size_t>(cap) * 2);
      auto* outp = reinterpret_cast<uint8_t*>(scratch_.data());
      int got = swr_convert(swr_.get(), &outp, cap, nullptr, 0);
      if (got > 0) {
        place(static_cast<double>(line_.next) / kRate, scratch_.data(), got);
        return true;
      }
    }
    return false;
  }
}

Result<bool> SoundReader::next_chunk(std::vector<float>& out) {
  for (;;) {
    if (silence_ > 0) {
      const std::uint64_t n = std::min(silence_, kSilencePiece);
      silence_ -= n;
      out.insert(out.end(), static_cast<std::size_t>(2 * n), 0.0f);
      return true;
    }
    if (!leftover_.empty()) {
      out.insert(out.end(), leftover_.begin(), leftover_.end());
      leftover_.clear();
      return true;
    }
    if (ended_) return false;
    FENN_TRY_ASSIGN(bool got, decode_buffer());
    if (!got) {
      ended_ = true;
      return false;
    }
  }
}

}  // namespace

Result<std::unique_ptr<SoundSource>> open_sound(const std::string& path, double start_s) {
  FENN_TRY(require_file(path));
  FENN_TRY(ensure_media());
  auto r = std::make_unique<SoundReader>();
  FENN_TRY(r->open(path, start_s));
  return std::unique_ptr<SoundSource>(std::move(r));
}

}  // namespace fenn
