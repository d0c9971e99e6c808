// The MP4 writer on libavformat's MP4 muxer (+faststart) with libx264 / libx265 and FFmpeg's
// native AAC encoder. Pictures become NV12 by our own integer formulas (io/nv12.h); sound is
// quantised to 16-bit PCM values exactly as the export expects and handed to AAC as floats.
//
// Two threads share the work of one export: the caller's write_frame converts picture n into a
// free NV12 frame (on band threads) and returns, while the writer's own encoder thread hands the
// frame before it to x264 and muxes the packets. Sound goes to the same thread in the order it
// was given, so the encoders and the muxer see exactly the calls a single thread would make.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include "fenn-engine/io/encoder.h"
#include "fenn-engine/io/files.h"
#include "fenn-engine/io/nv12.h"
#include "fenn-engine/linux/av_util.h"

namespace fenn {

namespace {

constexpr int kAacFrame = 1024;
constexpr std::size_t kSoundChunkValues = 9600;  // 4800 stereo frames, 0.1 s
// NV12 frames between the caller and the encoder thread: one being converted, one waiting and
// one inside the encoder call. A fourth was not measured faster.
constexpr std::size_t kFramesInFlight = 3;

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Work for the encoder thread: a converted frame, its slot and number. The sound is encoded on
// the caller's thread, which mostly waits for the video encoder: x264 gets its next frame sooner.
struct EncodeJob {
  std::size_t slot = 0;
  std::int64_t pts = 0;
};

// Quality against speed, fixed at 66 of 100 for exports: x264's "medium" (about 37-40 fps at
// 1080x1920 on this kind of machine) and x265's "fast" (x265 "medium" runs under 10 fps there).
struct PresetRow {
  Codec codec;
  const char* preset;
};
constexpr PresetRow kPresets[] = {{Codec::H264, "medium"}, {Codec::Hevc, "fast"}};

// x264's frame threads wait on its lookahead, which by itself takes a sixth of the threads (2 of
// 15): with a third of them a 1080x1920 export ran about 15% faster. No more than one per 128
// rows, as x264 itself limits them, since thin lookahead slices judge frames worse.
unsigned lookahead_thread_count(unsigned threads, std::uint32_t height) {
  return std::clamp(threads / 3, 1u, std::max(height / 128, 1u));
}

unsigned processor_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4u : n;
}

class Mp4Writer final : public Encoder {
 public:
  ~Mp4Writer() override { close_without_trailer(); }
  Mp4Writer() = default;
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  Status start(const std::string& path, const EncoderSettings& s, unsigned conversion_threads);
  // Whether start failed in finding or opening the video encoder itself (not the file, the
  // muxer or the sound).
  bool video_encoder_failed() const { return video_encoder_failed_; }
  Status write_frame(std::uint64_t n, const Picture& p) override;
  Status write_sound(std::span<const float> interleaved) override;
  Result<std::uint64_t> finish() override;
  EncoderTimes times() const override;

 private:
  Status send_video(AVFrame* f);
  Status send_audio(AVFrame* f);
  Status drain(AVCodecContext* c, AVStream* st, AVPacket* pkt, std::string_view step_words);
  Status encode_audio_frames(bool final_partial);
  Status encode_sound(std::span<const float> s);
  Status convert_into(AVFrame* f, const Picture& p);
  void close_without_trailer();

  // The caller's side of the encoder thread.
  void start_encoder_thread();
  Status thread_failure();  // the encoder thread's failure, when it had one
  Result<std::size_t> take_free_slot();
  Status hand_over(EncodeJob job);
  Status stop_encoder_thread(bool abandon);  // joins; the failure of a job left undone
  void encoder_thread_body();

  std::string path_;
  EncoderSettings settings_;
  bool video_encoder_failed_ = false;
  unsigned conversion_threads_ = 1;
  AVFormatContext* out_ = nullptr;
  bool header_written_ = false;
  bool trailer_written_ = false;
  av::CodecPtr venc_, aenc_;
  AVStream* vst_ = nullptr;
  AVStream* ast_ = nullptr;
  std::vector<av::FramePtr> vframes_;  // kFramesInFlight frames, each free or with a job
  av::FramePtr aframe_;
  av::PacketPtr pkt_{av_packet_alloc()};   // the video encoder's (on the encoder thread)
  av::PacketPtr apkt_{av_packet_alloc()};  // the sound encoder's (on the caller's thread)
  std::mutex mux_mutex_;                   // both threads hand packets to the muxer
  std::vector<std::uint8_t> nv12_;  // HEVC's interleaved chroma before it is split, or unpacked rows
  // The caller's.
  double sound_seconds_ = 0;
  std::vector<float> pending_left_, pending_right_;  // quantised sound waiting for a whole AAC frame
  std::uint64_t sound_frames_written_ = 0;           // stereo frames handed over
  std::int64_t audio_pts_ = 0;                       // samples sent to the AAC encoder

  // Shared with the encoder thread, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<EncodeJob> jobs_;
  std::vector<std::size_t> free_slots_;
  bool closing_ = false;     // no more jobs: end when the queue is empty
  bool abandoning_ = false;  // end now, leaving the jobs undone
  std::optional<EngineError> failure_;
  double encoding_seconds_ = 0;
  // The caller's own counts.
  double converting_seconds_ = 0;
  double waiting_seconds_ = 0;
  std::jthread encoder_thread_;  // last: joined before anything above is dropped
};

Status Mp4Writer::start(const std::string& path, const EncoderSettings& s, unsigned conversion_threads) {
  path_ = path;
  settings_ = s;
  conversion_threads_ = std::max(conversion_threads, 1u);
  const bool hevc = s.codec == Codec::Hevc;
  const auto fail = [](int r) { return av::error(step::starting_encoder, r); };
  if (!pkt_ || !apkt_) return fail(AVERROR(ENOMEM));
  if (s.width == 0 || s.height == 0 || s.width % 2 || s.height % 2 || s.width > 16384 || s.height > 16384) {
    return EngineError::system(step::starting_encoder, fmt::format("a frame size of {} x {} can't be encoded", s.width, s.height));
  }
  int r = avformat_alloc_output_context2(&out_, nullptr, "mp4", path.c_str());
  if (r < 0 || out_ == nullptr) return fail(r < 0 ? r : AVERROR(ENOMEM));

  const AVCodec* vc = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
  if (vc == nullptr) {
    video_encoder_failed_ = true;
    return fail(AVERROR_ENCODER_NOT_FOUND);
  }
  venc_.reset(avcodec_alloc_context3(vc));
  if (!venc_) return fail(AVERROR(ENOMEM));
  AVCodecContext* v = venc_.get();
  const unsigned fps = std::max(s.fps, 1u);
  v->width = static_cast<int>(s.width);
  v->height = static_cast<int>(s.height);
  v->time_base = AVRational{1, static_cast<int>(fps)};
  v->framerate = AVRational{static_cast<int>(fps), 1};
  v->sample_aspect_ratio = AVRational{1, 1};
  v->pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  v->color_range = AVCOL_RANGE_MPEG;
  v->color_primaries = AVCOL_PRI_BT709;
  v->color_trc = AVCOL_TRC_BT709;
  v->colorspace = AVCOL_SPC_BT709;
  v->field_order = AV_FIELD_PROGRESSIVE;
  // Mean bitrate, a peak of 1.5 x the mean (saturated at 32 bits), and a VBV buffer of one second
  // at the peak.
  const std::uint64_t peak = std::min<std::uint64_t>(std::uint64_t{s.bitrate} + s.bitrate / 2, 4294967295u);
  v->bit_rate = s.bitrate;
  v->rc_max_rate = static_cast<int64_t>(peak);
  v->rc_buffer_size = static_cast<int>(std::min<std::uint64_t>(peak, 2147483647u));
  v->gop_size = static_cast<int>(2 * fps);
  v->max_b_frames = -1;
  const unsigned threads = encoder_thread_count(s.codec);
  v->thread_count = static_cast<int>(threads);
  if (out_->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* vopts = nullptr;
  av_dict_set(&vopts, "preset", s.preset ? s.preset : encoder_preset(s.codec), 0);
  if (hevc) {
    av_dict_set(&vopts, "profile", "main", 0);
    av_dict_set(&vopts, "x265-params", fmt::format("log-level=error:pools={}", threads).c_str(), 0);
  } else {
    av_dict_set(&vopts, "profile", "high", 0);
    av_dict_set(&vopts, "x264-params",
                fmt::format("lookahead-threads={}", lookahead_thread_count(threads, s.height)).c_str(), 0);
  }
  r = avcodec_open2(v, vc, &vopts);
  av_dict_free(&vopts);
  if (r < 0) {
    video_encoder_failed_ = r != AVERROR(ENOMEM);
    return fail(r);
  }
  vst_ = avformat_new_stream(out_, nullptr);
  if (vst_ == nullptr) return fail(AVERROR(ENOMEM));
  vst_->time_base = v->time_base;
  vst_->avg_frame_rate = v->framerate;
  r = avcodec_parameters_from_context(vst_->codecpar, v);
  if (r < 0) return fail(r);
  // Apple players want HEVC tagged hvc1.
  if (hevc) vst_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

  if (s.sound) {
    const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (ac == nullptr) return fail(AVERROR_ENCODER_NOT_FOUND);
    aenc_.reset(avcodec_alloc_context3(ac));
    if (!aenc_) return fail(AVERROR(ENOMEM));
    AVCodecContext* a = aenc_.get();
    a->sample_rate = 48000;
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = 192000;
    a->profile = FF_PROFILE_AAC_LOW;
    a->time_base = AVRational{1, 48000};
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(a, ac, nullptr);
    if (r < 0) return fail(r);
    ast_ = avformat_new_stream(out_, nullptr);
    if (ast_ == nullptr) return fail(AVERROR(ENOMEM));
    ast_->time_base = a->time_base;
    r = avcodec_parameters_from_context(ast_->codecpar, a);
    if (r < 0) return fail(r);
    aframe_.reset(av_frame_alloc());
    if (!aframe_) return fail(AVERROR(ENOMEM));
  }

  for (std::size_t k = 0; k < kFramesInFlight; ++k) {
    av::FramePtr f(av_frame_alloc());
    if (!f) return fail(AVERROR(ENOMEM));
    f->width = v->width;
    f->height = v->height;
    f->format = v->pix_fmt;
    // Packed rows (alignment 1): the conversion writes straight into the frame the encoder takes,
    // which copies it into its own buffers before it returns.
    r = av_frame_get_buffer(f.get(), 1);
    if (r < 0) return fail(r);
    vframes_.push_back(std::move(f));
    free_slots_.push_back(kFramesInFlight - 1 - k);  // taken from the back: slot 0 first
  }
  nv12_.assign(std::size_t{s.width} * s.height * 3 / 2, 0);

  r = avio_open(&out_->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return fail(r);
  AVDictionary* mopts = nullptr;
  av_dict_set(&mopts, "movflags", "+faststart", 0);
  r = avformat_write_header(out_, &mopts);
  av_dict_free(&mopts);
  if (r < 0) return fail(r);
  header_written_ = true;
  start_encoder_thread();
  return {};
}

void Mp4Writer::start_encoder_thread() {
  try {
    encoder_thread_ = std::jthread([this] { encoder_thread_body(); });
  } catch (const std::system_error&) {
    // No thread to be had: hand_over encodes each job on the caller, the same calls in the same order.
  }
}

void Mp4Writer::encoder_thread_body() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return abandoning_ || closing_ || !jobs_.empty(); });
    if (abandoning_ || jobs_.empty()) return;  // abandoned, or closing with nothing left
    EncodeJob job = std::move(jobs_.front());
    jobs_.pop_front();
    const bool failed = failure_.has_value();
    lock.unlock();
    Status st;
    double spent = 0;
    if (!failed) {  // after a failure the jobs are only given back
      auto t0 = Clock::now();
      AVFrame* f = vframes_[job.slot].get();
      f->pts = job.pts;
      f->pict_type = AV_PICTURE_TYPE_NONE;
      st = send_video(f);
      spent = seconds_since(t0);
    }
    lock.lock();
    encoding_seconds_ += spent;
    if (!st.ok() && !failure_) failure_ = st.take_error();
    free_slots_.push_back(job.slot);
    changed_.notify_all();
  }
}

Status Mp4Writer::thread_failure() {
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  return {};
}

Result<std::size_t> Mp4Writer::take_free_slot() {
  auto t0 = Clock::now();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_.has_value() || !free_slots_.empty(); });
  waiting_seconds_ += seconds_since(t0);
  if (failure_) return *failure_;
  std::size_t slot = free_slots_.back();
  free_slots_.pop_back();
  return slot;
}

Status Mp4Writer::hand_over(EncodeJob job) {
  if (!encoder_thread_.joinable()) {
    // Encoding on the caller (no encoder thread could be started).
    AVFrame* f = vframes_[job.slot].get();
    f->pts = job.pts;
    f->pict_type = AV_PICTURE_TYPE_NONE;
    Status st = send_video(f);
    free_slots_.push_back(job.slot);
    if (!st.ok() && !failure_) failure_ = st.error();
    return st;
  }
  std::lock_guard lock(mutex_);
  if (failure_) {
    free_slots_.push_back(job.slot);
    return *failure_;
  }
  jobs_.push_back(std::move(job));
  changed_.notify_all();
  return {};
}

Status Mp4Writer::stop_encoder_thread(bool abandon) {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    abandoning_ = abandoning_ || abandon;
    changed_.notify_all();
  }
  if (encoder_thread_.joinable()) encoder_thread_.join();
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  return {};
}

EncoderTimes Mp4Writer::times() const {
  std::lock_guard lock(mutex_);
  EncoderTimes t;
  t.converting = converting_seconds_;
  t.waiting_for_encoder = waiting_seconds_;
  t.encoding = encoding_seconds_;
  t.sound = sound_seconds_;
  return t;
}

Status Mp4Writer::drain(AVCodecContext* c, AVStream* st, AVPacket* pkt, std::string_view step_words) {
  for (;;) {
    int r = avcodec_receive_packet(c, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return av::error(step_words, r);
    av_packet_rescale_ts(pkt, c->time_base, st->time_base);
    pkt->stream_index = st->index;
    {
      std::lock_guard lock(mux_mutex_);
      r = av_interleaved_write_frame(out_, pkt);
    }
    if (r < 0) return av::error(step_words, r);
  }
}

Status Mp4Writer::send_video(AVFrame* f) {
  int r = avcodec_send_frame(venc_.get(), f);
  if (r < 0 && r != AVERROR_EOF) return av::error(step::writing_video, r);
  return drain(venc_.get(), vst_, pkt_.get(), f ? step::writing_video : step::finishing_video);
}

Status Mp4Writer::send_audio(AVFrame* f) {
  int r = avcodec_send_frame(aenc_.get(), f);
  if (r < 0 && r != AVERROR_EOF) return av::error(step::writing_video, r);
  return drain(aenc_.get(), ast_, apkt_.get(), f ? step::writing_video : step::finishing_video);
}

Status Mp4Writer::write_frame(std::uint64_t n, const Picture& p) {
  if (!venc_ || closing_) return EngineError::system(step::writing_video, "the writer is finished");
  if (p.width != settings_.width || p.height != settings_.height) {
    return EngineError::system(step::writing_video, "a picture has another size than the video");
  }
  const std::uint32_t w = p.width, h = p.height;
  if (w == 0 || h == 0 || w % 2 || h % 2 || p.stride < std::size_t{4} * w ||
      p.bytes.size() < std::size_t{4} * w + p.stride * (h - 1)) {
    return EngineError::system(step::writing_video, "a picture has another form than its size says");
  }
  FENN_TRY(thread_failure());
  FENN_TRY_ASSIGN(std::size_t slot, take_free_slot());
  const auto t0 = Clock::now();
  AVFrame* f = vframes_[slot].get();
  Status converted = convert_into(f, p);
  converting_seconds_ += seconds_since(t0);
  if (!converted.ok()) {
    std::lock_guard lock(mutex_);
    free_slots_.push_back(slot);
    return converted;
  }
  EncodeJob job;
  job.slot = slot;
  job.pts = static_cast<std::int64_t>(n);
  return hand_over(std::move(job));
}

Status Mp4Writer::convert_into(AVFrame* f, const Picture& p) {
  const std::uint32_t w = p.width, h = p.height;
  // The encoder copies each frame into its own buffers within its call, so a frame is free again
  // once the encoder thread gave it back; this only allocates if the encoder kept a reference.
  int r = av_frame_make_writable(f);
  if (r < 0) return av::error(step::writing_video, r);
  const bool hevc = settings_.codec == Codec::Hevc;
  // The Y plane (and for H.264 the interleaved chroma plane) go straight into the frame when its
  // rows are packed; otherwise through the writer's own buffer.
  const bool y_direct = f->linesize[0] == static_cast<int>(w);
  const bool c_direct = !hevc && f->linesize[1] == static_cast<int>(w);
  std::span<std::uint8_t> y(y_direct ? f->data[0] : nv12_.data(), std::size_t{w} * h);
  std::span<std::uint8_t> c(c_direct ? f->data[1] : nv12_.data() + std::size_t{w} * h, std::size_t{w} * h / 2);
  if (std::uint64_t{w} * h >= kNv12ParallelPixels && conversion_threads_ > 1) {
    FENN_TRY(bgra_to_nv12_parallel(w, h, p, y, c, conversion_threads_));
  } else {
    bgra_to_nv12(w, p, 0, y, c);
  }
  if (!y_direct) {
    av_image_copy_plane(f->data[0], f->linesize[0], y.data(), static_cast<int>(w), static_cast<int>(w),
                        static_cast<int>(h));
  }
  if (hevc) {
    // x265 takes planar 4:2:0: the interleaved Cb, Cr pairs are split.
    for (std::uint32_t row = 0; row < h / 2; ++row) {
      const std::uint8_t* src = c.data() + std::size_t{w} * row;
      std::uint8_t* u = f->data[1] + static_cast<std::ptrdiff_t>(f->linesize[1]) * row;
      std::uint8_t* v = f->data[2] + static_cast<std::ptrdiff_t>(f->linesize[2]) * row;
      for (std::uint32_t j = 0; j < w / 2; ++j) {
        u[j] = src[2 * j];
        v[j] = src[2 * j + 1];
      }
    }
  } else if (!c_direct) {
    av_image_copy_plane(f->data[1], f->linesize[1], c.data(), static_cast<int>(w), static_cast<int>(w),
                        static_cast<int>(h / 2));
  }
  return {};
}

Status Mp4Writer::encode_audio_frames(bool final_partial) {
  std::size_t have = pending_left_.size();
  std::size_t used = 0;
  while (have - used >= static_cast<std::size_t>(kAacFrame) || (final_partial && have > used)) {
    const int n = static_cast<int>(std::min<std::size_t>(kAacFrame, have - used));
    AVFrame* f = aframe_.get();
    av_frame_unref(f);
    f->nb_samples = n;
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = 48000;
    int r = av_channel_layout_copy(&f->ch_layout, &aenc_->ch_layout);
    if (r >= 0) r = av_frame_get_buffer(f, 0);
    if (r < 0) return av::error(step::writing_video, r);
    std::memcpy(f->data[0], pending_left_.data() + used, sizeof(float) * n);
    std::memcpy(f->data[1], pending_right_.data() + used, sizeof(float) * n);
    f->pts = audio_pts_;
    audio_pts_ += n;
    used += static_cast<std::size_t>(n);
    FENN_TRY(send_audio(f));
  }
  pending_left_.erase(pending_left_.begin(), pending_left_.begin() + static_cast<std::ptrdiff_t>(used));
  pending_right_.erase(pending_right_.begin(), pending_right_.begin() + static_cast<std::ptrdiff_t>(used));
  return {};
}

Status Mp4Writer::write_sound(std::span<const float> s) {
  if (!venc_ || closing_) return EngineError::system(step::writing_video, "the writer is finished");
  if (!aenc_) return {};
  FENN_TRY(thread_failure());
  const auto t0 = Clock::now();
  Status st = encode_sound(s);
  sound_seconds_ += seconds_since(t0);
  return st;
}

Status Mp4Writer::encode_sound(std::span<const float> s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t m = std::min(kSoundChunkValues, s.size() - pos);
    const std::size_t k = m / 2;
    if (k == 0) return {};  // a lone trailing value is dropped
    for (std::size_t i = 0; i < k; ++i) {
      // The 16-bit PCM value of the sample, handed to AAC as a float.
      pending_left_.push_back(static_cast<float>(float_to_pcm16(s[pos + 2 * i])) / 32768.0f);
      pending_right_.push_back(static_cast<float>(float_to_pcm16(s[pos + 2 * i + 1])) / 32768.0f);
    }
    FENN_TRY(encode_audio_frames(false));
    sound_frames_written_ += k;
    pos += m;
  }
  return {};
}

Result<std::uint64_t> Mp4Writer::finish() {
  if (out_ == nullptr || !header_written_ || trailer_written_) {
    return EngineError::system(step::finishing_video, "the writer was not started");
  }
  // Every job handed over is done (or a failure ended them) before the encoders are flushed here.
  Status st = stop_encoder_thread(false);
  if (st.ok() && aenc_ && sound_frames_written_ == 0) {
    std::vector<float> silence(2048, 0.0f);
    st = encode_sound(silence);
  }
  if (st.ok()) st = send_video(nullptr);
  if (st.ok() && aenc_) st = encode_audio_frames(true);
  if (st.ok() && aenc_) st = send_audio(nullptr);
  if (st.ok()) {
    int r = av_write_trailer(out_);
    trailer_written_ = true;
    if (r < 0) st = av::error(step::finishing_video, r);
  }
  int pb_error = out_->pb ? out_->pb->error : 0;
  int r = out_->pb ? avio_closep(&out_->pb) : 0;
  if (st.ok() && pb_error < 0) st = av::error(step::finishing_video, pb_error);
  if (st.ok() && r < 0) st = av::error(step::finishing_video, r);
  close_without_trailer();
  if (!st.ok()) return st.take_error();
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return EngineError::system(step::finishing_video, os_error_text(errno));
  if (info.st_size == 0) return EngineError::system(step::finishing_video, "the file is empty");
  return static_cast<std::uint64_t>(info.st_size);
}

void Mp4Writer::close_without_trailer() {
  (void)stop_encoder_thread(true);
  if (out_ != nullptr) {
    if (out_->pb != nullptr) avio_closep(&out_->pb);
    avformat_free_context(out_);
    out_ = nullptr;
  }
  venc_.reset();
  aenc_.reset();
}

}  // namespace

const char* encoder_preset(Codec codec) {
  for (const PresetRow& row : kPresets) {
    if (row.codec == codec) return row.preset;
  }
  return "medium";
}

unsigned encoder_thread_count(Codec codec) {
  // x265 takes at most 16 frame threads, and its pool threads take work from a queue rather than
  // waiting on each other: one per processor.
  if (codec == Codec::Hevc) return std::min(processor_count(), 16u);
  // x264's frame threads wait on each other's rows, so the encoder alone keeps only about 9 of 15
  // processors busy with one thread each; half as many again (x264's own choice) measured 5-10%
  // faster in a 1080x1920 export, where the composing shares the processors. Past 24 gained nothing.
  return std::clamp(processor_count() * 3 / 2, 1u, 24u);
}

Result<std::unique_ptr<Encoder>> start_sink_writer(const std::string& path, const EncoderSettings& settings,
                                                   unsigned conversion_threads) {
  FENN_TRY(ensure_media());
  auto w = std::make_unique<Mp4Writer>();
  Status st = w->start(path, settings, conversion_threads);
  // Only the HEVC encoder's own refusal means this computer can't make HEVC; any other cause
  // (a folder that can't take the file, say) is told as it is for H.264.
  if (!st.ok()) return encoder_start_error(settings.codec == Codec::Hevc && w->video_encoder_failed(), st.take_error());
  return std::unique_ptr<Encoder>(std::move(w));
}

}  // namespace fenn
