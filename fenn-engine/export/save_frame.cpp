/*
 * Finds which frame a time falls in, narrows a copied request to that frame alone and plans it as
 * a picture. The video thread then composes it in a scope of its own, while the calling thread
 * waits on a one-slot channel. Encoding starts only once that thread has been joined and both
 * results are good.
 */
#include "fenn-engine/export/save_frame.h"

#include <algorithm>
#include <cmath>

#include "fenn-engine/export/plan.h"
#include "fenn-engine/export/png_rgb.h"
#include "fenn-engine/export/threads.h"
#include "fenn-engine/export/video_thread.h"

namespace fenn {

std::uint32_t save_frame_fps(const Project& project) {
  double r = std::round(project.format.fps);
  if (!(r > 0)) return 1;  // negatives and NaN give 0, which becomes 1
  return r > 240 ? 240u : static_cast<std::uint32_t>(r);
}

std::uint64_t save_frame_index(const Project& project, double t, std::uint32_t fps) {
  double duration = 0;
  for (const auto& track : project.tracks)
    for (const auto& clip : track.clips) {
      double end = clip.start + clip.dur;
      if (!std::isnan(end)) duration = std::max(duration, end);
    }
  const double f = static_cast<double>(fps);
  // The 0.01 keeps a rounding excess from adding a frame: 2 s at 30 fps gives ceil(59.99) - 1 =
  // 59.
  double last = std::ceil(duration * f - 0.01) - 1;
  std::uint64_t L = last >= 1 && std::isfinite(last) ? static_cast<std::uint64_t>(std::min(last, 1e18)) : 0;
  // The small addition rescues products that land just under a whole number: 0.29 x 100 is
  // 28.999999999999996, yet frame 29 is meant.
  double kt = std::floor((std::isnan(t) ? 0.0 : std::max(t, 0.0)) * f + 0.000001);
  std::uint64_t k = kt > 0 ? static_cast<std::uint64_t>(std::min(kt, 1e18)) : 0;
  return std::min(k, L);
}

Result<std::vector<std::uint8_t>> save_frame_png(const ExportRequest& request, double t, const StopFlag& stop) {
  ExportRequest copy = request;
  const Format& format = copy.project.format;
  const std::uint32_t fps = save_frame_fps(copy.project);
  const std::uint64_t k = save_frame_index(copy.project, t, fps);
  copy.options.short_side = std::min(std::max(std::min(format.w, format.h), 16u), 4320u);
  copy.options.fps = fps;
  copy.options.sound = false;
  copy.options.from = static_cast<double>(k) / fps;
  copy.options.to = static_cast<double>(k + 1) / fps;

  FENN_TRY_ASSIGN(ExportPlan plan, build_export_plan(copy, stop, PlanOutput::Picture));

  Result<Picture> frame = EngineError::stopped();
  Status video_result;
  {
    // Declared before the channels, so an early return drops their ends first and then joins.
    ThreadScope scope;
    auto [frame_tx, frame_rx] = make_channel<Picture>(1);
    auto [buffer_tx, buffer_rx] = make_channel<Picture>(1);
    auto handle = scope.spawn<Status>(
        [&plan, &scope, stop, tx = std::move(frame_tx), rx = std::move(buffer_rx)]() mutable -> Status {
          Status r = video_thread(plan, scope, tx, rx, stop);
          tx.reset();
          rx.reset();
          return r;
        });
    if (!handle) return thread_start_error();
    frame = recv_frame(frame_rx, stop);
    // Dropped before the join: after a stop, the video thread could otherwise wait forever to
    // send.
    frame_rx.reset();
    video_result = join_worker(*handle);
    buffer_tx.reset();
  }
  // Looked at first, because a failed thread leaves only "a thread ended early" in frame.
  if (!video_result.ok()) return video_result.take_error();
  if (!frame.ok()) return frame.take_error();

  const Picture& p = *frame;
  PngResult png = encode_png_rgb(p.bytes.data(), p.width, p.height, p.stride);
  if (!png.error.empty()) return EngineError::system(step::saving_picture, png.error);
  return std::move(png.bytes);
}

}  // namespace fenn
