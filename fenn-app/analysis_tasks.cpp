/*
 * Turns JSON calls about a media file into engine analyses and shapes the results as JSON again.
 * The readers clamp loose arguments first; a task given a path then has the shared added-files
 * list check it before the engine sees it. Pictures and waveform peaks are looked up on disk under
 * a key made from the checked file, and the engine runs only for what isn't there, while silences
 * and beats are worked out anew on each call. Their engine errors become display sentences; follow
 * runs in a one-at-a-time slot and keeps the engine's own error.
 */
#include "fenn-app/analysis_tasks.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "fenn-app/files/caches.h"
#include "fenn-engine/project/base64.h"
#include "fenn-engine/analysis/sound_analysis.h"
#include "fenn-engine/analysis/strip.h"
#include "fenn-engine/io/error.h"

namespace fenn {
namespace {

constexpr std::size_t kMostTimes = 400;

// A number key clamped to [lo, hi] with its fraction dropped, or the default.
int whole_in(const Json& arg, const char* key, int fallback, double lo, double hi) {
  if (!arg.is_object()) return fallback;
  auto it = arg.find(key);
  if (it == arg.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  // A NaN would pass through the clamp, and casting it to int is undefined. Clamping before the
  // cast likewise keeps a huge number within int: with 16..1080, 1e300 gives 1080 and 64.9 gives
  // 64.
  if (std::isnan(v)) return fallback;
  return static_cast<int>(std::trunc(std::clamp(v, lo, hi)));
}

// Nothing when the file can't be opened, which the callers take as not cached; an empty file still
// counts as found.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

struct Checked {
  std::filesystem::path canonical;
  std::string key;
};

// The added-files check and the cache key, with the sentences the person sees.
wd::Result<Checked> check_and_key(FennShared& shared, const std::string& path) {
  WD_TRY(std::filesystem::path canonical, shared.added.check(path));
  std::optional<std::string> key = media_cache_key(canonical);
  if (!key) return wd::fail(EngineError::missing(file_name_of(canonical.string())).display());
  return Checked{std::move(canonical), std::move(*key)};
}

wd::Error sentence(const EngineError& e) { return wd::fail(e.display()); }

std::string as_data_url(std::string_view jpeg) {
  return "data:image/jpeg;base64," +
         encode_base64(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
}

}  // namespace

std::string read_path_arg(const Json& arg) {
  if (!arg.is_object()) return {};
  auto it = arg.find("path");
  return it != arg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

FramesArgs read_frames_args(const Json& arg) {
  FramesArgs a;
  a.path = read_path_arg(arg);
  a.height = whole_in(arg, "height", 64, 16, 1080);
  if (arg.is_object()) {
    auto it = arg.find("times");
    if (it != arg.end() && it->is_array()) {
      for (const Json& t : *it) {
        // Skipped entries don't count toward the cap and leave no gap: [1, "x", -2] gives the
        // times 1 and 0, so the reply has two entries.
        if (a.times.size() == kMostTimes) break;
        if (!t.is_number()) continue;
        const double v = t.get<double>();
        a.times.push_back(v < 0 ? 0.0 : v);
      }
    }
  }
  return a;
}

WaveArgs read_wave_args(const Json& arg) { return {read_path_arg(arg), whole_in(arg, "perSec", 50, 1, 400)}; }

wd::Result<std::vector<std::optional<std::string>>> frames_task(const FramesArgs& args, FennShared& shared,
                                                                const StopFlag& stop) {
  WD_TRY(const Checked file, check_and_key(shared, args.path));
  std::vector<std::optional<std::string>> out(args.times.size());
  // Comes after the path check, so a refused file is an error even when no times are asked for.
  if (args.times.empty()) return out;
  std::vector<std::size_t> missing;
  // Fills `out` from the pictures cached under `key` and lists the positions still missing.
  const auto look_up = [&](const std::string& key) {
    // Starts afresh, because a second look-up under the other key must not keep positions from the
    // first.
    missing.clear();
    for (std::size_t i = 0; i < args.times.size(); ++i) {
      out[i] = read_whole(frames_cache_file(shared.cache_base, key, args.height, args.times[i]));
      if (out[i]) {
        out[i] = as_data_url(*out[i]);
      } else {
        missing.push_back(i);
      }
    }
  };
  // An HDR video's pictures are kept apart from those read before the reader tone mapped. The
  // file is opened to ask only when the cache can't tell: no answer of this run or kept, and not
  // every picture under the HDR key (where only an HDR video's pictures go).
  const std::string hdr_key = file.key + "-hdr";
  std::optional<bool> hdr = shared.videos.known_needs_copy(file.key, file.canonical);
  if (!hdr) {
    look_up(hdr_key);
    if (missing.empty()) return out;
    // If the file turns out to be HDR, the look-up just done stands: with 2 of 5 pictures found, 3
    // are left to decode. Otherwise the plain key is tried and its results replace those.
    hdr = shared.videos.needs_copy(file.key, file.canonical);
    if (!*hdr) look_up(file.key);
  } else {
    look_up(*hdr ? hdr_key : file.key);
  }
  // The same choice as the look-ups made, so new pictures are stored where the next request
  // searches.
  const std::string& key = *hdr ? hdr_key : file.key;
  if (!missing.empty()) {
    std::vector<double> times;
    for (std::size_t i : missing) times.push_back(args.times[i]);
    auto strip = frames_strip(file.canonical.string(), times, static_cast<std::uint32_t>(args.height), stop);
    if (!strip.ok()) return sentence(strip.error());
    // The strip follows the order of `missing`, not of the request: with missing {1, 4}, strip
    // entry 1 goes to out[4]. A position without a picture stays empty and is not cached, so the
    // next request tries it again.
    for (std::size_t k = 0; k < missing.size() && k < strip->size(); ++k) {
      const std::optional<Jpeg>& jpeg = (*strip)[k];
      if (!jpeg) continue;
      const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
      write_cache_file(frames_cache_file(shared.cache_base, key, args.height, args.times[missing[k]]), bytes);
      out[missing[k]] = as_data_url(bytes);
    }
  }
  return out;
}

// The cache holds the raw peak bytes and is looked up by file and rate; Base64 is made for each
// reply. An engine error returns before the write, so a failed run caches nothing.
wd::Result<WaveReply> wave_task(const WaveArgs& args, FennShared& shared, const StopFlag& stop) {
  WD_TRY(const Checked file, check_and_key(shared, args.path));
  const std::filesystem::path cache = wave_cache_file(shared.cache_base, file.key, args.per_sec);
  if (auto cached = read_whole(cache)) {
    return WaveReply{encode_base64(reinterpret_cast<const std::uint8_t*>(cached->data()), cached->size()),
                     args.per_sec};
  }
  auto peaks = waveform(file.canonical.string(), static_cast<std::uint32_t>(args.per_sec), stop);
  if (!peaks.ok()) return sentence(peaks.error());
  write_cache_file(cache, std::string_view(reinterpret_cast<const char*>(peaks->data()), peaks->size()));
  return WaveReply{encode_base64(peaks->data(), peaks->size()), args.per_sec};
}

wd::Result<std::vector<Span>> silences_task(const std::string& path, FennShared& shared, const StopFlag& stop) {
  WD_TRY(const std::filesystem::path canonical, shared.added.check(path));
  auto spans = find_silences(canonical.string(), SilenceParams{-40, 0.5, 0.1}, stop);
  if (!spans.ok()) return sentence(spans.error());
  return std::move(*spans);
}

wd::Result<BeatsResult> beats_task(const std::string& path, FennShared& shared, const StopFlag& stop) {
  WD_TRY(const std::filesystem::path canonical, shared.added.check(path));
  auto beats = find_beats(canonical.string(), stop);
  if (!beats.ok()) return sentence(beats.error());
  return std::move(*beats);
}

Result<FollowResult> follow_task(const FollowRequest& request, const StopFlag& stop, const ProgressFn& progress) {
  return follow_box(request, stop, progress);
}

std::optional<Result<FollowResult>> follow_in_slot(JobSlot& slot, const FollowRequest& request,
                                                   const ProgressFn& progress) {
  auto flag = slot.begin();
  if (!flag) return std::nullopt;
  // Holds the slot until the result is built and frees it however the function is left, so a
  // failed follow can't block the next.
  JobSlotTicket ticket(slot, *flag);
  return follow_task(request, ticket.flag(), progress);
}

Json frames_reply(const std::vector<std::optional<std::string>>& frames) {
  Json list = Json::array();
  // A missing picture becomes null rather than being left out, so entry i still belongs to time i.
  for (const auto& f : frames) list.push_back(f ? Json(*f) : Json(nullptr));
  return Json{{"frames", std::move(list)}};
}

Json wave_reply(const WaveReply& wave) { return Json{{"peaks", wave.peaks}, {"perSec", wave.per_sec}}; }

Json silences_reply(const std::vector<Span>& spans) {
  Json list = Json::array();
  for (const auto& [a, b] : spans) list.push_back(Json::array({a, b}));
  return Json{{"spans", std::move(list)}};
}

Json beats_reply(const BeatsResult& beats) {
  // JSON has no way to write infinity or NaN as a number.
  return Json{{"bpm", std::isfinite(beats.bpm) ? Json(beats.bpm) : Json(nullptr)}, {"beats", beats.beats}};
}

}  // namespace fenn
