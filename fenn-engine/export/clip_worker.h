// A clip worker: exactly one ClipFrame per output frame of its segment, in order, on its own
// 3-slot queue to the video thread. It maps each output frame to a file second (start, in point,
// speed, ramp, freeze), picks the decoded frame for that second (never going back), mixes two
// neighbouring frames for smooth slow motion, shrinks to the size the picture is drawn at, and
// applies blur, sharpen, glow and hides with a one-entry cache. Texts come from the request's
// PNG pictures. Any failure is sent once as a Failure message; a closed queue ends it quietly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "fenn-engine/compose/effects.h"
#include "fenn-engine/export/channel.h"
#include "fenn-engine/export/clip_frame.h"
#include "fenn-engine/export/plan.h"
#include "fenn-engine/ramp/ramp.h"

namespace fenn {

inline constexpr double kFrameTolerance = 0.001;   // a frame at or before src + 0.001 is shown
inline constexpr double kSlowMotionBelow = 0.999;  // smooth mixing only below this speed
inline constexpr std::size_t kMaxHideBoxes = 8;

using SharedPicture = std::shared_ptr<const Picture>;

// The picture buffers of one clip worker, kept for reuse. A picture handed on through `share`
// comes back here when its last holder lets it go, on whatever thread that is (the video thread
// and the compose read the pictures long after the worker has sent them), so a buffer is only
// written again once nobody holds it. The pool lives as long as the last of its pictures.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
 public:
  static std::shared_ptr<PicturePool> make() { return std::shared_ptr<PicturePool>(new PicturePool); }
  // A w x h picture (stride 4w, opaque false) whose bytes start undefined.
  Picture take(std::uint32_t w, std::uint32_t h);
  // A kept buffer that holds w x h pictures, or an empty picture when none does: the spare a
  // reader writes its next picture into.
  Picture spare(std::uint32_t w, std::uint32_t h);
  // Keeps a spent picture's buffer.
  void give(Picture&& p);
  // The picture, shared read-only; its buffer comes back here once the last holder drops it.
  SharedPicture share(Picture&& p);
  std::size_t kept() const;

 private:
  PicturePool() = default;
  mutable std::mutex mutex_;
  BytePool<std::vector<std::uint8_t>> bytes_;
};

void clip_worker(Sender<ClipFrame>& tx, const ExportPlan& plan, const StopFlag& stop, std::uint64_t track,
                 std::uint64_t clip, std::uint64_t first, std::uint64_t end);

// Bands of one clip's shrinking and effects with this many processors (0: not known): at most
// eight. Half as many measured a third slower on clips with blur and sharpen.
unsigned clip_work_threads(unsigned processors);

// The file second shown at output frame f (plan frame numbers) of the clip.
double clip_source_time(const Clip& clip, const std::optional<Ramp>& ramp, const ExportPlan& plan, std::uint64_t f);

// The picture brought down to width x height by area averaging, or itself when it is at most
// 15% larger both ways. The smaller picture's buffer comes from `pool` when one is given.
SharedPicture shrink_for_clip(SharedPicture picture, double width, double height, unsigned threads,
                              PicturePool* pool = nullptr);

// Size in output pixels of the whole media picture when its cropped part is drawn at the clip's
// largest scale.
struct WorkSize {
  double w = 0;
  double h = 0;
};
WorkSize clip_work_size(const Clip& clip, const MediaInfo& info, std::uint32_t W, std::uint32_t H);

// The effects job at a file second, or none when there is nothing to do.
std::optional<FxJob> fx_job_at(const Clip& clip, double src);

// The effects step with its one-entry cache: the same shared picture with an equal job gives the
// last output again.
class ClipFx {
 public:
  // Outputs are taken from `pictures` when given, else made new.
  ClipFx(const Clip& clip, unsigned threads, std::shared_ptr<PicturePool> pictures = nullptr)
      : clip_(clip), threads_(threads), pictures_(std::move(pictures)) {}
  SharedPicture apply(const SharedPicture& picture, double src);
  int passes() const { return passes_; }  // how many times the effects were worked

 private:
  const Clip& clip_;
  unsigned threads_;
  std::shared_ptr<PicturePool> pictures_;
  std::optional<FxJob> last_job_;
  SharedPicture last_in_;
  SharedPicture last_out_;
  int passes_ = 0;
  WorkPool pool_;  // the effects' work pictures, kept from one picture to the next
};

// Even mix of two same-size pictures in 256ths: ((256 - w) a + w b + 128) >> 8 for every byte.
Picture mix_pictures(const Picture& a, const Picture& b, unsigned w);
// The same into `out`, whose buffer is reused when it has the size (every byte is written).
void mix_pictures(const Picture& a, const Picture& b, unsigned w, Picture& out);

}  // namespace fenn
