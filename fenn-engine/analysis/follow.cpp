/*
 * Tracks a box from one moment of a video towards both ends of the used range and returns its
 * positions as thinned keys. The frame at that moment supplies the template, and two trackers
 * start from it: one reads onward with the same reader, the other goes back through chunks of
 * about a second, since readers deliver frames forward. Positions are tracked in grey-frame pixels
 * and stored as parts of the picture. The two lists of keys are then joined around the starting
 * frame, and a set stop flag ends the work with an error.
 */
#include "fenn-engine/analysis/follow.h"

#include <algorithm>
#include <cmath>

#include "fenn-engine/analysis/tracker.h"
#include "fenn-engine/compose/shrink.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/video_reader.h"

namespace fenn {
namespace {

// When shrinking gives no picture, the given one is used, so the grey frame can differ in size
// from w x h. Callers must take the size from the result.
GrayFrame gray_patch(const Picture& picture, std::uint32_t w, std::uint32_t h) {
  const std::optional<Picture> small = shrink_picture(picture, w, h, 4);
  const Picture& used = small ? *small : picture;
  return gray_from_bgra(used.bytes.data(), used.width, used.height, used.stride);
}

Result<std::unique_ptr<FrameIter>> open_follow_reader(const std::string& path, WorkSize size, double start_s) {
  FENN_TRY_ASSIGN(auto reader, VideoReader::open(path, size.w, size.h, std::nullopt, start_s, DecodeThreads::Alone));
  return std::unique_ptr<FrameIter>(std::move(reader));
}

double to_microseconds(double t) { return std::round(t * 1000000.0) / 1000000.0; }

constexpr double kBoxReach = 100;

// Samples along one side of the patch grid: 8 to 56 (8 for a size that is no number).
std::uint32_t grid_side(float covered) {
  const float r = std::round(covered);
  // NaN fails both comparisons and so ends at 8; capping before the cast keeps huge values out of
  // the integer conversion.
  return r >= 56.0f ? 56u : r > 8.0f ? static_cast<std::uint32_t>(r) : 8u;
}

struct Pass {
  // A reference, so the request's box must outlive the pass.
  const Box2& box;
  float gw, gh;
  std::vector<BoxKey> keys;

  void add(const Match& m, double t) {
    keys.push_back({to_microseconds(t),
                    {double(m.centre.x / gw), double(m.centre.y / gh), box.w * m.scale, box.h * m.scale}});
  }
};

}  // namespace

Result<FollowResult> follow_box(const FollowRequest& req, const StopFlag& stop, const ProgressFn& progress) {
  FENN_TRY_ASSIGN(const MediaInfo info, probe_media(req.path));
  if (info.kind != MediaKind::Video || info.w == 0 || info.h == 0) return unreadable_error(req.path);
  const Box2& box = req.box;
  for (double v : {box.x, box.y, box.w, box.h, req.from, req.to, req.at}) {
    if (!std::isfinite(v)) return EngineError::project("The box makes no sense.");
  }
  // Parts of the picture: a box a hundred pictures across, or centred further away than that,
  // can't be drawn or followed (and its grey-frame numbers would leave the float range).
  if (box.w <= 0 || box.h <= 0 || box.w > kBoxReach || box.h > kBoxReach || std::fabs(box.x) > kBoxReach ||
      std::fabs(box.y) > kBoxReach) {
    return EngineError::project("The box makes no sense.");
  }

  // The range is cut to the file and never turns negative: from 2, to 9 in a 5 second file gives 2
  // to 5. The given moment is then moved inside it.
  const double lo = std::max(req.from, 0.0);
  const double hi = std::max(lo, std::min(req.to, std::max(req.from, info.dur)));
  const double a = std::clamp(req.at, lo, hi);
  const double rate = info.fps > 1 ? info.fps : 30.0;  // an unknown (NaN) rate counts as 30
  const double d = 1.0 / rate;
  const WorkSize work = follow_work_size(info.w, info.h, box);
  auto send = [&](double part) {
    if (progress) progress(Progress{part, std::nullopt});
  };

  // The frame at `at`, and the first frame after it for the forward pass.
  FENN_TRY_ASSIGN(std::unique_ptr<FrameIter> forward, open_follow_reader(req.path, work, std::max(a - 2 * d, 0.0)));
  std::optional<VideoFrame> held, next_frame;
  for (;;) {
    if (stop.is_set()) return EngineError::stopped();
    FENN_TRY_ASSIGN(std::optional<VideoFrame> f, forward->next());
    if (!f) break;
    // The last frame up to a, with 1 ms of slack, is held. The first frame is held even when it
    // comes later, so a video that starts late still has a starting frame.
    if (!held || f->t <= a + 0.001) {
      held = std::move(f);
    } else {
      // The reader can't take a frame back, so this one is kept for the forward pass.
      next_frame = std::move(f);
      break;
    }
  }
  if (!held) return unreadable_error(req.path);
  const double V = held->t;

  const GrayFrame start = gray_patch(held->picture, work.w, work.h);
  const float gw = float(start.width), gh = float(start.height);
  const Point2 centre{float(box.x * gw), float(box.y * gh)};
  // The patch is a fifth larger than the box, which takes in some of its surroundings.
  const float pw = float(1.2 * box.w * gw), ph = float(1.2 * box.h * gh);
  const PatchGrid grid{grid_side(pw), grid_side(ph), pw, ph};
  const std::optional<Patch> templ = make_template(grid, start, centre);
  FollowResult result;
  // Too little detail to track: the result names the one frame looked at and holds no keys.
  if (!templ) {
    result.first = result.last = V;
    result.frames = 1;
    result.plain = true;
    return result;
  }

  const double expected = std::max(rate * (hi - lo), 1.0);
  std::uint64_t n = 0;
  auto counted = [&] {
    ++n;
    // Held below 1 because the expected count is an estimate; the final send reports 1.
    if (n % 5 == 0) send(std::min(double(n) / expected, 0.99));
  };

  Pass ahead_pass{box, gw, gh, {}};
  {
    BoxTracker tracker(grid, *templ, centre);
    std::optional<VideoFrame> f = std::move(next_frame);
    // The reset also runs after continue, so the next round fetches a new frame instead of seeing
    // the old one again.
    for (;; f.reset()) {
      if (stop.is_set()) return EngineError::stopped();
      if (!f) {
        FENN_TRY_ASSIGN(f, forward->next());
      }
      if (!f || f->t >= hi - 0.001) break;
      if (f->t <= V + 0.0005) continue;
      const GrayFrame g = gray_patch(f->picture, work.w, work.h);
      counted();
      const MatchOutcome m = match_frame(tracker, g, f->t);
      // A match that is neither found nor lost adds no key, and tracking goes on. On a loss the
      // time of the first miss is reported, not that of the frame where the tracker gave up.
      if (m.kind == MatchOutcome::Kind::Found) ahead_pass.add(m.match, f->t);
      if (m.kind == MatchOutcome::Kind::Lost) {
        result.lost_after = m.first_miss_s;
        break;
      }
    }
  }
  forward.reset();

  Pass back_pass{box, gw, gh, {}};
  {
    BoxTracker tracker(grid, *templ, centre);
    const double lo_edge = lo + 0.001;
    double c = V;
    bool done = false;
    // c is the time of the earliest frame handled so far. Each round decodes the second before it,
    // stores small grey patches rather than full pictures, and walks them from last to first.
    while (!done && c > lo_edge) {
      const double b = std::max(c - 1.0, 0.0);
      FENN_TRY_ASSIGN(std::unique_ptr<FrameIter> reader, open_follow_reader(req.path, work, b));
      std::vector<std::pair<double, GrayFrame>> second;
      for (;;) {
        if (stop.is_set()) return EngineError::stopped();
        FENN_TRY_ASSIGN(std::optional<VideoFrame> f, reader->next());
        if (!f || f->t >= c - 0.0005) break;
        // Drops what came before, so the chunk begins with the last frame at or before b. With b =
        // 4 and frames at 3.96, 4.00 and 4.04 it begins at 4.00, which becomes the next c.
        if (f->t <= b + 0.001) second.clear();
        second.emplace_back(f->t, gray_patch(f->picture, work.w, work.h));
      }
      if (second.empty()) break;
      const double first_t = second.front().first;
      for (auto it = second.rbegin(); it != second.rend(); ++it) {
        if (stop.is_set()) return EngineError::stopped();
        const double f = it->first;
        // A frame lasts until f + d; one that ends before the range starts isn't needed.
        if (f + d <= lo_edge) {
          done = true;
          break;
        }
        counted();
        const MatchOutcome m = match_frame(tracker, it->second, f);
        if (m.kind == MatchOutcome::Kind::Found) back_pass.add(m.match, f);
        if (m.kind == MatchOutcome::Kind::Lost) {
          result.lost_before = m.first_miss_s;
          done = true;
          break;
        }
      }
      // c must move back in each round, or the loop would read the same second again.
      if (done || first_t >= c - 0.0005) break;
      c = first_t;
    }
  }

  // The backward keys were gathered from late to early, so reading them in reverse puts them in
  // ascending order.
  std::vector<BoxKey> keys(back_pass.keys.rbegin(), back_pass.keys.rend());
  keys.push_back({to_microseconds(V), {double(centre.x / gw), double(centre.y / gh), box.w, box.h}});
  keys.insert(keys.end(), ahead_pass.keys.begin(), ahead_pass.keys.end());
  result.first = keys.front().t;
  result.last = keys.back().t;
  // The tolerance is 2.4 source pixels at a width of 3840 and 0.8 at 1280 or less. A missing frame
  // leaves a gap of two frame times, over the limit of 1.5, so it isn't bridged.
  result.keys = thin_keys(keys, info.w, info.h, std::max(double(info.w) / 1600.0, 0.8), 1.5 * d);
  result.frames = n + 1;
  send(1.0);
  return result;
}

}  // namespace fenn
