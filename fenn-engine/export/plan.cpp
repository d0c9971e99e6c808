#include "fenn-engine/export/plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fenn-engine/io/probe.h"

namespace fenn {

namespace {

constexpr double kEdge = 0.0001;  // a clip covers frame k when start <= k / fps + 0.0001 < start + dur
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Saturating conversion: below 0 and NaN give 0, too large the largest u64.
std::uint64_t to_u64(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551615.0) return kU64Max;
  return static_cast<std::uint64_t>(x);
}

// The smallest k >= from with k / fps + 0.0001 >= x, or `limit` when that is at or past it.
std::uint64_t first_frame_at(double x, double fps, std::uint64_t from, std::uint64_t limit) {
  std::uint64_t k = std::max(from, to_u64(std::floor(x * fps) - 1));
  if (k >= limit) return limit;
  while (k < limit && static_cast<double>(k) / fps + kEdge < x) ++k;
  return k;
}

EngineError project_error(std::string_view s) { return EngineError::project(std::string(s)); }

// Media rate for a video whose probe gave none: the record's when known, else the project's.
double fallback_rate(const Media& media, const Project& project) {
  if (auto r = media.known_fps()) return *r;
  if (std::isfinite(project.format.fps) && project.format.fps > 0) return project.format.fps;
  return 30;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> output_size(std::uint32_t w, std::uint32_t h, std::uint32_t short_side) {
  double d = static_cast<double>(short_side) / static_cast<double>(std::min(w, h));
  auto side = [&](std::uint32_t s) -> std::uint32_t {
    double half = std::round(static_cast<double>(s) * d / 2);
    if (!(half > 0)) half = 0;  // NaN (a zero side) counts as 0
    half = std::min(half, 2147483647.0);
    auto r = static_cast<std::uint32_t>(half) * 2;
    return r < 4 ? 2 : r;
  };
  return {side(w), side(h)};
}

std::array<std::uint8_t, 3> hex_colour(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return {0, 0, 0};
  // Six bytes that would split a UTF-8 character are not a colour.
  if (text.size() > 6 && (static_cast<unsigned char>(text[6]) & 0xC0) == 0x80) return {0, 0, 0};
  std::string_view six = text.substr(0, 6);
  if (six.front() == '+') six.remove_prefix(1);
  if (six.empty()) return {0, 0, 0};
  std::uint32_t n = 0;
  for (char c : six) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return {0, 0, 0};
    n = n * 16 + static_cast<std::uint32_t>(v);
  }
  return {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

EngineError name_media_error(std::string_view name, EngineError e) {
  if (e.kind == EngineError::Kind::Missing || e.kind == EngineError::Kind::CantRead) e.text = std::string(name);
  return e;
}

bool clip_is_audible(const Clip& clip) {
  if (clip.muted || clip.freeze) return false;
  if (clip.type != ClipType::Video && clip.type != ClipType::Audio) return false;
  if (!(clip.dur > 0)) return false;
  if (clip.keys && !clip.keys->volume.empty())
    return std::any_of(clip.keys->volume.begin(), clip.keys->volume.end(), [](const Key& k) { return k.v > 0; });
  return clip.volume > 0;
}

Result<ExportPlan> build_export_plan(const ExportRequest& request, const StopFlag& stop, PlanOutput output) {
  return build_export_plan(request, stop, [](const std::string& path) { return probe_media(path); }, output);
}

Result<ExportPlan> build_export_plan(const ExportRequest& request, const StopFlag& stop, const ProbeFn& probe,
                                     PlanOutput output) {
  const Project& project = request.project;
  const Options& opt = request.options;

  // 1. Duration: the latest end of any clip on any track.
  double duration = 0;
  for (const auto& track : project.tracks)
    for (const auto& clip : track.clips) {
      double end = clip.start + clip.dur;
      if (!std::isnan(end)) duration = std::max(duration, end);
    }
  if (!(duration > 0) || !std::isfinite(duration)) return project_error(plan_text::nothing);

  // 2. Size and rate.
  if (opt.fps < 1 || opt.fps > 240 || opt.short_side < 16 || opt.short_side > 4320 || project.format.w == 0 ||
      project.format.h == 0)
    return project_error(plan_text::bad_size);
  // A thin format at a large short side gives a size no encoder takes; a saved frame only has
  // to be held whole.
  auto [w, h] = output_size(project.format.w, project.format.h, opt.short_side);
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  const bool fits = output == PlanOutput::Picture
                        ? pixels <= kMaxSavedFramePixels
                        : w <= kMaxOutputSide && h <= kMaxOutputSide && pixels <= kMaxOutputPixels;
  if (!fits) return project_error(plan_text::bad_size);
  const double fps = static_cast<double>(opt.fps);

  // 3. Frames.
  std::uint64_t frames = to_u64(std::ceil(duration * fps - 0.01));
  if (frames == 0) frames = 1;

  // 4. Range.
  std::uint64_t start = 0;
  if (opt.from && std::isfinite(*opt.from)) start = to_u64(std::round(std::max(*opt.from, 0.0) * fps));
  std::uint64_t end = frames;
  if (opt.to && std::isfinite(*opt.to)) end = std::min(end, to_u64(std::round(std::max(*opt.to, 0.0) * fps)));
  if (end <= start) return project_error(plan_text::empty_range);

  ExportPlan plan;
  plan.request = &request;
  plan.fps = fps;
  plan.first = start;
  plan.count = end - start;

  auto lookup_media = [&](const Clip& clip) -> Status {
    if (stop.is_set()) return EngineError::stopped();
    if (!clip.media || project.media.empty()) return project_error(plan_text::no_file);
    auto rec = std::find_if(project.media.begin(), project.media.end(),
                            [&](const Media& m) { return m.id == *clip.media; });
    if (rec == project.media.end()) return project_error(plan_text::no_file);
    if (plan.media.count(rec->id)) return {};
    std::string name = rec->name.empty() ? file_name_of(rec->path) : rec->name;
    auto info = probe(rec->path);
    if (!info.ok()) return name_media_error(name, info.take_error());
    MediaInfo mi = *info;
    if (mi.kind == MediaKind::Video && !(std::isfinite(mi.fps) && mi.fps > 0)) mi.fps = fallback_rate(*rec, project);
    plan.media.emplace(rec->id, PlanMedia{rec->path, mi});
    return {};
  };

  // 5. Clips, in timeline order: the first clip that fails decides the message.
  for (std::size_t t = 0; t < project.tracks.size(); ++t) {
    const Track& track = project.tracks[t];
    for (std::size_t c = 0; c < track.clips.size(); ++c) {
      const Clip& clip = track.clips[c];
      const bool visual = !track.hidden && track.kind != TrackKind::Audio && clip.type != ClipType::Audio;
      bool needed = false;
      if (visual && clip.dur > 0) {
        std::uint64_t k0 = first_frame_at(clip.start, fps, 0, end);
        if (k0 < end) {
          std::uint64_t k1 = first_frame_at(clip.start + clip.dur, fps, k0, end);
          std::uint64_t a = std::max(k0, start);
          if (a < k1) {
            plan.segments.push_back({t, c, a - start, k1 - start});
            needed = true;
          }
        }
      } else if (visual) {
        needed = true;  // a visual clip without length still has to be complete
      }

      if (clip.type == ClipType::Text) {
        if (needed && !request.texts.count(clip.id)) return project_error(plan_text::text_missing);
        continue;
      }
      if (needed) {
        if (clip.grade && !request.grades.count(clip.id)) return project_error(plan_text::grade_missing);
        FENN_TRY(lookup_media(clip));
      } else if (opt.sound && !track.muted && clip_is_audible(clip)) {
        FENN_TRY(lookup_media(clip));
      }
    }
  }

  // 7. Segments by first frame, stably.
  std::stable_sort(plan.segments.begin(), plan.segments.end(),
                   [](const Segment& a, const Segment& b) { return a.first < b.first; });

  // 8. Size, rate and background.
  plan.width = w;
  plan.height = h;
  plan.background = hex_colour(project.format.bg);
  return plan;
}

}  // namespace fenn
