#include "fenn-engine/export/clip_worker.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fenn-engine/compose/hides.h"
#include "fenn-engine/compose/keys.h"
#include "fenn-engine/compose/shrink.h"
#include "fenn-engine/export/png_read.h"
#include "fenn-engine/export/threads.h"
#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/video_reader.h"

namespace fenn {

namespace {

constexpr std::string_view kTextUnreadable = "The picture of a text can't be read.";
constexpr double kTextPreShrinkBelow = 0.6;  // a keyed text drawn below 0.6 of its drawn scale is shrunk first
constexpr double kLeastCropPart = 0.001;
constexpr std::uint32_t kReaderMaxSide = 16384;

// Bands of a clip's effects and shrinking. They run on the process's one pool of band threads,
// so two clips of a dissolve share it rather than each taking threads of their own: a lone clip
// with effects (blur, glow, hides at 60 fps) is the one that waits on them.
unsigned work_threads() { return clip_work_threads(std::thread::hardware_concurrency()); }

double clamp01_or_0(double v) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, 0.0, 1.0);
}

// min/max where a NaN operand gives the other one.
double nan_min(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double nan_max(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

std::uint32_t reader_side(double v) {
  double r = std::round(v);
  if (!(r >= 2)) return 2;
  if (r > kReaderMaxSide) return kReaderMaxSide;
  return static_cast<std::uint32_t>(r);
}

std::optional<Ramp> ramp_of(const Clip& clip) {
  if (clip.freeze || !clip.ramp || clip.ramp->empty()) return std::nullopt;
  return Ramp::from(*clip.ramp);
}

// One frame from the decoding thread: the frame, the end of the stream (neither), or an error;
// with the reader's count of damaged pictures after it.
struct Decoded {
  std::optional<VideoFrame> frame;
  std::optional<EngineError> error;
  std::uint64_t damaged = 0;
};

// The pictures of its file a clip could not decode, from the first frame it shows on (what the
// reader met on its way to the clip's start is not the clip's). The clip fails, naming the file,
// once more than half of the pictures it needs are damaged: counted against the pictures its
// stretch of the file holds, and never against less than a second of them, so that a saved frame
// or a short clip at a damaged picture shows the picture before it.
class ClipDamage {
 public:
  ClipDamage(const std::string& path, double stretch_s, double fps) : path_(path) {
    const double rate = std::isfinite(fps) && fps > 0 ? fps : 30.0;
    const double pictures = std::ceil(std::clamp(std::isfinite(stretch_s) ? stretch_s : 0.0, 0.0, 1e9) * rate);
    needed_ = std::max(pictures, std::ceil(rate));
  }
  // The reader's count once a frame the clip takes was decoded.
  Status took(const VideoFrame& f) {
    if (!base_) base_ = f.damaged_through - (f.stands_in ? 1 : 0);
    return seen(f.damaged_through);
  }
  // The reader's count at the end of the stream, while the clip still wanted pictures.
  Status seen(std::uint64_t damaged) {
    if (!base_) return {};
    count_ = std::max(count_, damaged - std::min(damaged, *base_));
    if (static_cast<double>(count_) * 2 > needed_) return unreadable_error(path_);
    return {};
  }
  std::uint64_t count() const { return count_; }

 private:
  const std::string& path_;
  double needed_ = 1;
  std::optional<std::uint64_t> base_;
  std::uint64_t count_ = 0;
};
constexpr std::size_t kDecodedAhead = 2;

// Sends one message; false when the video thread has gone.
bool send(Sender<ClipFrame>& tx, ClipFrame f) { return tx.send(std::move(f)); }

ClipFrame placed(SharedPicture p) {
  ClipFrame f;
  f.kind = ClipFrameKind::Placed;
  f.picture = std::move(p);
  return f;
}

struct Worker {
  Sender<ClipFrame>& tx;
  const ExportPlan& plan;
  const StopFlag& stop;
  const Clip& clip;
  std::uint64_t first, end;

  // Ok(true): done; Ok(false): the receiver went away.
  Result<bool> text() {
    auto it = plan.request->texts.find(clip.id);
    if (it == plan.request->texts.end()) return EngineError::project(std::string(kTextUnreadable));
    auto img = decode_png_rgba(it->second);
    if (!img) return EngineError::project(std::string(kTextUnreadable));
    const std::uint32_t pw = img->width, ph = img->height;

    double drawn_scale = 0;
    bool keyed = false;
    if (auto s = plan.request->textScales.find(clip.id);
        s != plan.request->textScales.end() && std::isfinite(s->second) && s->second > 0) {
      drawn_scale = s->second;
      keyed = clip.keys && (!clip.keys->x.empty() || !clip.keys->y.empty() || !clip.keys->scale.empty() ||
                            !clip.keys->rot.empty());
    }

    // Trim to the pixels that have alpha.
    std::uint32_t x0 = pw, y0 = ph, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < ph; ++y) {
      const std::uint8_t* row = img->pixels.data() + static_cast<std::size_t>(y) * pw * 4;
      for (std::uint32_t x = 0; x < pw; ++x)
        if (row[4 * x + 3] != 0) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x + 1);
          y0 = std::min(y0, y);
          y1 = std::max(y1, y + 1);
        }
    }
    if (x1 == 0) x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    const std::uint32_t w = x1 - x0, h = y1 - y0;
    Picture trimmed = Picture::blank(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* src = img->pixels.data() + (static_cast<std::size_t>(y0 + y) * pw + x0) * 4;
      std::uint8_t* dst = trimmed.bytes.data() + static_cast<std::size_t>(y) * trimmed.stride;
      for (std::uint32_t x = 0; x < w; ++x) {
        dst[4 * x + 0] = src[4 * x + 2];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x + 0];
        dst[4 * x + 3] = src[4 * x + 3];
      }
    }
    trimmed.opaque = false;
    img.reset();
    auto shared = std::make_shared<const Picture>(std::move(trimmed));

    const double sx = static_cast<double>(plan.width) / pw, sy = static_cast<double>(plan.height) / ph;
    for (std::uint64_t f = first; f < end; ++f) {
      if (stop.is_set()) return EngineError::stopped();
      ClipFrame m;
      m.picture = shared;
      if (!keyed) {
        m.kind = ClipFrameKind::Canvas;
        m.origin = {x0 * sx, y0 * sy};
        m.scale = {sx, sy};
      } else {
        KeyedValues v = clip_values_at(clip, static_cast<double>(f + plan.first) / plan.fps);
        double r = v.scale / drawn_scale;
        if (r < kTextPreShrinkBelow) {
          if (auto small = shrink_picture(*shared, w * r, h * r, 1))
            m.picture = std::make_shared<const Picture>(std::move(*small));
        }
        m.kind = ClipFrameKind::Placed;
        m.keyed = true;
        m.offset = {(x0 + x1) / 2.0 - pw / 2.0, (y0 + y1) / 2.0 - ph / 2.0};
        m.size = {static_cast<double>(w), static_cast<double>(h)};
        m.drawn_scale = drawn_scale;
      }
      if (!send(tx, std::move(m))) return false;
    }
    return true;
  }

  Result<bool> media() {
    FENN_TRY_ASSIGN(const PlanMedia* pm, media_of_clip(plan, clip));
    const WorkSize ws = clip_work_size(clip, pm->info, plan.width, plan.height);
    const unsigned threads = work_threads();
    // Decoded, shrunk, mixed and effects pictures: their buffers come back once the video
    // thread and the compose are done with them, so a run of frames reuses a few buffers.
    const std::shared_ptr<PicturePool> pool = PicturePool::make();
    ClipFx fx(clip, threads, pool);
    const std::optional<Ramp> ramp = ramp_of(clip);

    if (pm->info.kind == MediaKind::Image) {
      FENN_TRY_ASSIGN(Picture decoded, read_picture(pm->path));
      SharedPicture shrunk =
          shrink_for_clip(std::make_shared<const Picture>(std::move(decoded)), ws.w, ws.h, threads);
      for (std::uint64_t f = first; f < end; ++f) {
        if (stop.is_set()) return EngineError::stopped();
        double src = clip_source_time(clip, ramp, plan, f);
        if (!send(tx, placed(fx.apply(shrunk, src)))) return false;
      }
      return true;
    }

    const bool smooth = clip.smooth && !clip.freeze && clip.type == ClipType::Video;
    FENN_TRY_ASSIGN(auto reader, VideoReader::open(pm->path, reader_side(ws.w), reader_side(ws.h), std::nullopt,
                                                   clip_source_time(clip, ramp, plan, first), DecodeThreads::Shared));
    // The next frames are decoded and converted on a thread of their own, at most kDecodedAhead
    // ahead, while this one works the effects of the last. Declared in this order: leaving early
    // drops the receiver first, which ends the thread's next send, then the thread is joined,
    // and only then the reader and the pool go.
    std::jthread ahead;
    auto ahead_channel = make_channel<Decoded>(kDecodedAhead);
    auto& ahead_rx = ahead_channel.second;  // named plainly: some compilers refuse a lambda that names a structured binding
    try {
      ahead = std::jthread([&reader, &pool, this, tx = std::move(ahead_channel.first)]() mutable {
        for (;;) {
          if (stop.is_set()) return;
          Decoded d;
          try {
            auto r = reader->next_reusing(pool->spare(reader->picture_width(), reader->picture_height()));
            if (r.ok()) d.frame = std::move(r).value();
            else d.error = r.take_error();
          } catch (const std::bad_alloc&) {
            d.error = EngineError::system(step::reading_video, "out of memory");
          }
          d.damaged = reader->damaged_pictures();
          const bool last = d.error || !d.frame;
          if (!tx.send(std::move(d)) || last) return;
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: frames are decoded here, in the same order.
    }
    // The reader's count of damaged pictures when it met the end of the stream.
    std::uint64_t damaged_at_end = 0;
    auto decode = [&]() -> Result<std::optional<VideoFrame>> {
      if (!ahead.joinable()) {
        auto r = reader->next_reusing(pool->spare(reader->picture_width(), reader->picture_height()));
        damaged_at_end = reader->damaged_pictures();
        return r;
      }
      Decoded d;
      for (;;) {
        if (stop.is_set()) return EngineError::stopped();
        const RecvStatus st = ahead_rx.recv_for(d, kStopPoll);
        if (st == RecvStatus::Item) break;
        if (st == RecvStatus::Closed) return std::optional<VideoFrame>();  // after the end of the stream
      }
      if (d.error) return std::move(*d.error);
      if (!d.frame) damaged_at_end = d.damaged;
      return std::move(d.frame);
    };
    // A frame passed over gives its buffer back.
    auto spend = [&](std::optional<VideoFrame>& f) {
      if (f) pool->give(std::move(f->picture));
    };
    FENN_TRY_ASSIGN(std::optional<VideoFrame> cur, decode());
    ClipDamage damage(pm->path,
                      std::fabs(clip_source_time(clip, ramp, plan, end - 1) - clip_source_time(clip, ramp, plan, first)),
                      pm->info.fps);

    SharedPicture shown;
    double shown_t = 0;
    SharedPicture partner;
    double partner_t = 0;

    for (std::uint64_t f = first; f < end; ++f) {
      if (stop.is_set()) return EngineError::stopped();
      const double src = clip_source_time(clip, ramp, plan, f);
      const double target = src + kFrameTolerance;
      std::optional<VideoFrame> prev;
      for (;;) {
        if (!cur) {
          if (shown || prev) {
            FENN_TRY(damage.seen(damaged_at_end));  // pictures lost at the file's end
            break;
          }
          return EngineError::cant_read(file_name_of(pm->path));  // the video gave no frame at all
        }
        if (cur->t <= target) {
          spend(prev);
          prev = std::move(cur);
          FENN_TRY(damage.took(*prev));
          FENN_TRY_ASSIGN(cur, decode());
          if (stop.is_set()) return EngineError::stopped();
        } else {
          if (shown || prev) break;
          prev = std::move(cur);  // the first frame is shown even when later than the target
          FENN_TRY(damage.took(*prev));
          FENN_TRY_ASSIGN(cur, decode());
        }
      }
      if (prev) {
        if (partner && partner_t == prev->t) {
          shown = partner;
          spend(prev);
        } else {
          shown = shrink_for_clip(pool->share(std::move(prev->picture)), ws.w, ws.h, threads, pool.get());
        }
        shown_t = prev->t;
      }

      SharedPicture out = shown;
      const double speed = ramp ? ramp->speed_at(src) : plain_speed(clip.speed);
      if (smooth && cur && speed < kSlowMotionBelow) {
        double k = (src - shown_t) / (cur->t - shown_t);
        k = std::isnan(k) ? 0 : std::clamp(k, 0.0, 1.0);
        const auto w = static_cast<unsigned>(std::round(k * 256));
        if (w >= 1) {
          if (!(partner && partner_t == cur->t)) {
            // The next frame's picture moves into the partner rather than being copied: once the
            // frame becomes the shown one (same time), the partner is shown in its place, so its
            // own picture is never read again.
            partner = shrink_for_clip(pool->share(std::move(cur->picture)), ws.w, ws.h, threads, pool.get());
            partner_t = cur->t;
          }
          if (partner->width == shown->width && partner->height == shown->height) {
            Picture mixed = pool->take(shown->width, shown->height);
            mix_pictures(*shown, *partner, w, mixed);
            out = pool->share(std::move(mixed));
          }
        }
      }
      if (!send(tx, placed(fx.apply(out, src)))) return false;
    }
    if (plan.damage) plan.damage->add(pm->path, damage.count());
    return true;
  }
};

}  // namespace

unsigned clip_work_threads(unsigned processors) {
  if (processors == 0) return 4;
  return std::min(processors, 8u);
}

double clip_source_time(const Clip& clip, const std::optional<Ramp>& ramp, const ExportPlan& plan, std::uint64_t f) {
  const double tau = std::max(0.0, static_cast<double>(f + plan.first) / plan.fps - clip.start);
  if (ramp) return ramp_time(*ramp, tau + ramp->source_time(clip.in));
  return clip.in + tau * (clip.freeze ? 0.0 : plain_speed(clip.speed));
}

SharedPicture shrink_for_clip(SharedPicture picture, double width, double height, unsigned threads,
                              PicturePool* pool) {
  if (!pool) {
    if (auto small = shrink_picture(*picture, width, height, threads)) return std::make_shared<const Picture>(std::move(*small));
    return picture;
  }
  const std::optional<ShrinkSize> size = shrink_size(picture->width, picture->height, width, height);
  if (!size) return picture;
  Picture small = pool->take(size->w, size->h);
  shrink_picture_into(*picture, width, height, threads, small);
  return pool->share(std::move(small));
}

WorkSize clip_work_size(const Clip& clip, const MediaInfo& info, std::uint32_t W, std::uint32_t H) {
  double Z = clip.scale;
  if (clip.keys && !clip.keys->scale.empty()) {
    Z = 0;
    for (const auto& k : clip.keys->scale) Z = std::max(Z, k.v);
  }
  const double kx = std::max(1 - clip.crop.l - clip.crop.r, kLeastCropPart);
  const double ky = std::max(1 - clip.crop.t - clip.crop.b, kLeastCropPart);
  const double cw = kx * std::max<double>(info.w, 1), ch = ky * std::max<double>(info.h, 1);
  const double fx = W / cw, fy = H / ch;
  const double cover = clip.fit == Fit::Fit ? nan_min(fx, fy) : nan_max(fx, fy);
  return {cw * Z * cover / kx, ch * Z * cover / ky};
}

std::optional<FxJob> fx_job_at(const Clip& clip, double src) {
  FxJob job;
  if (clip.fx) {
    job.blur = clamp01_or_0(clip.fx->blur / 100);
    job.sharpen = clamp01_or_0(clip.fx->sharpen / 100);
    job.glow = clamp01_or_0(clip.fx->glow / 100);
  }
  job.boxes = hide_boxes_at(clip.hides, src);
  if (job.boxes.size() > kMaxHideBoxes) job.boxes.resize(kMaxHideBoxes);
  if (job.boxes.empty() && job.blur == 0 && job.sharpen == 0 && job.glow == 0) return std::nullopt;
  return job;
}

Picture PicturePool::take(std::uint32_t w, std::uint32_t h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.stride = std::size_t{4} * w;
  p.opaque = false;
  std::lock_guard lock(mutex_);
  p.bytes = bytes_.take(p.stride * h);
  return p;
}

Picture PicturePool::spare(std::uint32_t w, std::uint32_t h) {
  Picture p;
  std::lock_guard lock(mutex_);
  p.bytes = bytes_.take_kept(std::size_t{4} * w * h);
  return p;
}

void PicturePool::give(Picture&& p) {
  std::lock_guard lock(mutex_);
  bytes_.give(std::move(p.bytes));
}

SharedPicture PicturePool::share(Picture&& p) {
  // The deleter holds the pool, so a picture outliving its worker still has somewhere to go.
  return SharedPicture(new Picture(std::move(p)), [pool = shared_from_this()](const Picture* q) {
    // Made as a non-const Picture just above: taking its buffer back is sound.
    std::unique_ptr<Picture> own(const_cast<Picture*>(q));
    pool->give(std::move(*own));
  });
}

std::size_t PicturePool::kept() const {
  std::lock_guard lock(mutex_);
  return bytes_.kept();
}

SharedPicture ClipFx::apply(const SharedPicture& picture, double src) {
  std::optional<FxJob> job = fx_job_at(clip_, src);
  if (!job) return picture;
  if (last_job_ && last_in_ == picture && *job == *last_job_) return last_out_;
  SharedPicture out;
  if (pictures_) {
    Picture o = pictures_->take(picture->width, picture->height);
    apply_fx_into(*picture, clip_.crop, *job, threads_, pool_, o);
    out = pictures_->share(std::move(o));
  } else {
    out = std::make_shared<const Picture>(apply_fx(*picture, clip_.crop, *job, threads_, pool_));
  }
  ++passes_;
  last_job_ = std::move(job);
  last_in_ = picture;
  last_out_ = out;
  return out;
}

Picture mix_pictures(const Picture& a, const Picture& b, unsigned w) {
  Picture out;
  mix_pictures(a, b, w, out);
  return out;
}

void mix_pictures(const Picture& a, const Picture& b, unsigned w, Picture& out) {
  out.width = a.width;
  out.height = a.height;
  out.stride = std::size_t{4} * a.width;
  out.bytes.resize(out.stride * a.height);  // every byte is written below
  const std::size_t n = std::size_t{4} * a.width;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    const std::uint8_t* pa = a.bytes.data() + y * a.stride;
    const std::uint8_t* pb = b.bytes.data() + y * b.stride;
    std::uint8_t* po = out.bytes.data() + y * out.stride;
    std::size_t x = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time in 16-bit lanes: (256 - w) a + w b + 128 is at most 65408.
    const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w)), wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i half = _mm_set1_epi16(128), zero = _mm_setzero_si128();
    for (; w <= 256 && x + 16 <= n; x += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + x));
      auto lane = [&](__m128i a8, __m128i b8) {
        const __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a8, wa), _mm_mullo_epi16(b8, wb)), half);
        return _mm_srli_epi16(s, 8);
      };
      const __m128i lo = lane(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
      const __m128i hi = lane(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(po + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x) po[x] = static_cast<std::uint8_t>(((256 - w) * pa[x] + w * pb[x] + 128) >> 8);
  }
  out.opaque = a.opaque && b.opaque;
}

void clip_worker(Sender<ClipFrame>& tx, const ExportPlan& plan, const StopFlag& stop, std::uint64_t track,
                 std::uint64_t clip, std::uint64_t first, std::uint64_t end) {
  const Clip& c = plan.project().tracks[track].clips[clip];
  Worker w{tx, plan, stop, c, first, end};
  Result<bool> r = c.type == ClipType::Text ? w.text() : w.media();
  if (!r.ok()) {
    ClipFrame fail;
    fail.kind = ClipFrameKind::Failure;
    fail.error = r.take_error();
    (void)tx.send(std::move(fail));  // a failed send is ignored
  }
}

}  // namespace fenn
