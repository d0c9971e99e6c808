/*
 * Runs one export from request to finished file. export_video checks the request and makes the
 * plan, settles sound, bitrate, free space and loudness gain, then hands over to Writing::run,
 * which encodes into a ".part" file beside the output; finish_part_file then gives that file its
 * final name. Steps before the part path is formed can simply return, while later failures have to
 * pass through remove_part_files. The plan keeps pointers to the request and to a damage tally on
 * export_video's stack, so both must outlive the run.
 */
#include "fenn-engine/export/job.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "fenn-engine/export/free_memory.h"
#include "fenn-engine/export/no_replace.h"
#include "fenn-engine/export/sound_render.h"
#include "fenn-engine/export/threads.h"
#include "fenn-engine/io/files.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/sound/loudness_pass.h"

namespace fenn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooMany = "Too many files with the same name.";

EngineError already_there(const fs::path& p) {
  return EngineError::project("There is already a file called " + file_name_of(p.string()) + ".");
}

// Looks at the entry itself, so a link whose target is gone still counts as taken. A lookup that
// fails counts as free; the non-replacing move in finish_part_file still decides at the end.
bool exists_no_follow_errors(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Half the hardware threads, kept within 1 to 6: 1 gives 1, 8 gives 4, 16 gives 6. The count is 0
// when the system can't tell, and 2 is used then.
unsigned conversion_threads() {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 2;
  return std::clamp(n / 2, 1u, 6u);
}

// The job after the ".part" name is formed: every failure here is cleaned up by the caller.
struct Writing {
  // export_video fills these fields by position, so their order must match the initializer there.
  // The references are good only during that call.
  const ExportRequest& request;
  const ExportPlan& plan;
  const StopFlag& stop;
  const ProgressFn& progress;
  const ExportServices& services;
  const fs::path& part;
  EncoderSettings settings;
  bool has_sound;
  std::optional<double> gain;
  // Where the frames' share of the progress begins: 0.1 after loudness passes, otherwise 0.
  double progress_start;

  Result<std::uint64_t> run() {
    const fs::path& out = request.output;
    // 10. The folder.
    if (!out.has_parent_path() || out.parent_path().empty())
      return EngineError::project("There is no folder to save the video in.");
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    if (ec) return io_error_to_engine(ec.value());
    // 11. What the encoder can take.
    if (settings.width < 16 || settings.height < 16 || settings.fps == 0 || settings.width % 2 || settings.height % 2)
      return EngineError::project("A video can't be " + std::to_string(settings.width) + " x " +
                                  std::to_string(settings.height) + " at " + std::to_string(settings.fps) +
                                  " frames a second.");
    // 12. An old part file that would not go.
    {
      // export_video has just tried to remove this file, so bytes here mean the removal failed. A
      // missing file sets the error code, which is the normal case, and an empty one is let
      // through.
      std::error_code sec;
      auto size = fs::file_size(part, sec);
      if (!sec && size > 0)
        return EngineError::system(step::starting_encoder, "there is a file with this name already");
    }
    // 13.-15. The media libraries and the encoder.
    FENN_TRY(ensure_media());
    FENN_TRY_ASSIGN(std::unique_ptr<Encoder> encoder,
                    services.start_encoder(part.string(), settings, conversion_threads()));
    // 16. The frames.
    const auto clock_start = std::chrono::steady_clock::now();
    Status threads = run_export_threads(plan, stop, has_sound, gain, *encoder, clock_start, progress, progress_start);
    if (!threads.ok()) return threads.take_error();
    // 17.-19. Finish, unless stopped.
    if (stop.is_set()) return EngineError::stopped();
    // The stop flag is read on both sides of this call: before it, to skip the finishing work, and
    // after it, so that a stop set meanwhile still discards a complete file.
    FENN_TRY_ASSIGN(std::uint64_t bytes, encoder->finish());
    // Destroys the encoder before the caller moves or removes the part file.
    encoder.reset();
    if (stop.is_set()) return EngineError::stopped();
    return bytes;
  }
};

}  // namespace

ExportServices default_export_services() {
  ExportServices s;
  s.probe = [](const std::string& path) { return probe_media(path); };
  s.start_encoder = [](const std::string& path, const EncoderSettings& settings, unsigned threads) {
    return start_sink_writer(path, settings, threads);
  };
  // Counts the blocks open to ordinary users, in units of the fragment size, widened to 64 bits
  // before multiplying. No answer makes export_video skip the space check.
  s.free_bytes = [](const fs::path& folder) -> std::optional<std::uint64_t> {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  };
  return s;
}

std::uint32_t export_bitrate(Quality quality, Codec codec, std::uint32_t width, std::uint32_t height,
                             std::uint32_t fps) {
  // Good H.264 at 1920 x 1080 and 30 fps has both factors at 1 and gives 10,000,000. At 3840 x
  // 2160 px is 4, and 4^0.85 is about 3.25, so four times the pixels get about 32.5 million.
  double base = quality == Quality::Small ? 4000000.0 : quality == Quality::Best ? 20000000.0 : 10000000.0;
  if (codec == Codec::Hevc) base *= 0.6;
  double px = static_cast<double>(width) * static_cast<double>(height) / 2073600.0;
  double bitrate = base * std::pow(px, 0.85);
  bitrate = bitrate * std::pow(static_cast<double>(fps) / 30.0, 0.6);
  // Written this way round so that NaN gives 0 too. Both range checks must come before the cast,
  // which is undefined for values that don't fit.
  if (!(bitrate > 0)) return 0;
  if (bitrate >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(bitrate);
}

double export_needed_bytes(std::uint32_t bitrate, double seconds) {
  // At 10,000,000 bits a second for 60 seconds: 10,256,000 x 0.125 x 60 is 76,920,000 bytes,
  // doubled 153,840,000, and with the fixed reserve 253,840,000.
  return (static_cast<double>(bitrate) + 256000.0) * 0.125 * seconds * 2 + 100000000.0;
}

std::optional<fs::path> nearest_existing_folder(const fs::path& file) {
  fs::path p = file;
  // Climbs at least one level before testing, so `file` itself is never the answer. With only "/a"
  // present, "/a/b/c.mp4" tries "/a/b" and then "/a". The root is its own parent, which ends the
  // loop.
  while (p.has_parent_path() && p.parent_path() != p) {
    p = p.parent_path();
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
  }
  return std::nullopt;
}

void remove_part_files(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (!path.has_filename() || !path.has_parent_path()) return;
  const std::string prefix = file_name_of(path.string()) + ".sb-";
  // Opening the folder sets `ec` afresh, so a failed removal above doesn't stop this scan.
  fs::directory_iterator it(path.parent_path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = file_name_of(it->path().string());
    if (name.rfind(prefix, 0) == 0) {
      // A separate error code, because the loop ends on `ec` and one entry that can't be removed
      // must not keep the rest.
      std::error_code rec;
      fs::remove(it->path(), rec);
    }
  }
}

std::optional<fs::path> next_numbered_name(const fs::path& path) {
  std::string stem = path.stem().string();
  const std::string ext = path.extension().string();
  int n = 1;
  if (auto dash = stem.rfind('-'); dash != std::string::npos && dash + 1 < stem.size()) {
    int v = 0;
    auto digits = std::string_view(stem).substr(dash + 1);
    auto [ptr, err] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Only a plain number from 2 to 999 counts as ours: "a-7" goes on to "a-8", while "a-1",
    // "a-07" and "a-2b" are kept whole and become "a-1-2", "a-07-2" and "a-2b-2".
    if (err == std::errc() && ptr == digits.data() + digits.size() && v >= 2 && v <= 999 && digits[0] != '0') {
      n = v;
      stem.resize(dash);
    }
  }
  if (n >= 999) return std::nullopt;
  return path.parent_path() / (stem + "-" + std::to_string(n + 1) + ext);
}

Result<fs::path> finish_part_file(const fs::path& part, const fs::path& final_path) {
  fs::path target = final_path;
  // Stays the answer when the loop runs out of names. Each clash raises the number, so the loop
  // ends after "-999" at the latest.
  Result<fs::path> answer = EngineError::project(std::string(kTooMany));
  for (;;) {
    // A move within the folder that never replaces what is there.
    const int err = move_no_replace(part.c_str(), target.c_str());
    if (err == 0) {
      answer = target;
      break;
    }
    if (err != EEXIST) {
      answer = io_error_to_engine(err);
      break;
    }
    auto next = next_numbered_name(target);
    if (!next) break;
    target = *next;
  }
  // After a successful move this clears only the entries beside the part file; after a failure the
  // finished video goes as well.
  remove_part_files(part);
  return answer;
}

Result<ExportResult> export_video(const ExportRequest& request, const StopFlag& stop, const ProgressFn& progress) {
  return export_video(request, stop, progress, default_export_services());
}

Result<ExportResult> export_video(const ExportRequest& request, const StopFlag& stop, const ProgressFn& progress,
                                  const ExportServices& services) {
  auto report = [&](double part, std::optional<double> left) {
    if (progress) progress(Progress{part, left});
  };
  // 1.-2.
  if (stop.is_set()) return EngineError::stopped();
  prepare_memory_for_export();
  FENN_TRY_ASSIGN(ExportPlan plan, build_export_plan(request, stop, services.probe));
  // Must live until damage.files() is read in the return below, since the plan holds only its
  // address.
  DamageTally damage;
  plan.damage = &damage;

  // 3. Sound: asked for, and something can be heard.
  bool has_sound = false;
  if (request.options.sound) {
    // This mixer is built only to ask whether anything is audible. If not, the export goes on as
    // one without sound and skips the loudness passes.
    Mixer probe_mix = collect_sound_sources(request.project.tracks, sound_media_of(plan));
    has_sound = probe_mix.audible();
  }

  // 4. Bitrate.
  const std::uint32_t fps = request.options.fps;
  EncoderSettings settings;
  settings.width = plan.width;
  settings.height = plan.height;
  settings.fps = fps;
  settings.bitrate = export_bitrate(request.options.quality, request.options.codec, plan.width, plan.height, fps);
  settings.codec = request.options.codec;
  settings.sound = has_sound;

  // 5. Nothing may be under the chosen name yet.
  const fs::path& out = request.output;
  // Refuses early, before any long work. A file that appears under this name during the export
  // leads to a numbered name instead.
  if (exists_no_follow_errors(out)) return already_there(out);

  // 6. Free space on the nearest existing folder's disk.
  const double seconds = static_cast<double>(plan.count) / plan.fps;
  // An unknown folder or unknown free space lets the export go on; only a known shortage refuses
  // it.
  if (auto folder = nearest_existing_folder(out); folder && services.free_bytes) {
    if (auto free = services.free_bytes(*folder);
        free && static_cast<double>(*free) < export_needed_bytes(settings.bitrate, seconds))
      return EngineError::full();
  }

  // 7.-8. Loudness.
  report(0.0, std::nullopt);
  std::optional<double> gain;
  double progress_start = 0.0;
  if (request.options.loudness && std::isfinite(*request.options.loudness) && has_sound) {
    LoudnessPassContext ctx;
    ctx.make_mixer = plan_mixer_maker(plan, stop);
    ctx.total = sound_total_frames(plan.count, plan.fps);
    ctx.stop = stop;
    ctx.progress = [&](double v) { report(v * 0.1, std::nullopt); };  // the passes fill 0 to 0.1
    FENN_TRY_ASSIGN(LoudnessChoice choice, choose_loudness_gain(ctx, *request.options.loudness));
    gain = choice.gain_db;
    progress_start = 0.1;
  }

  // 9. From here on every failure removes the part file and its leftovers.
  const fs::path part = fs::path(out.string() + ".part");
  remove_part_files(part);
  Writing w{request, plan, stop, progress, services, part, settings, has_sound, gain, progress_start};
  Result<std::uint64_t> bytes = w.run();
  if (!bytes.ok()) {
    remove_part_files(part);
    return bytes.take_error();
  }

  // 20.-21. The final name.
  FENN_TRY_ASSIGN(fs::path file, finish_part_file(part, out));
  report(1.0, 0.0);
  return ExportResult{*bytes, seconds, file, damage.files()};
}

}  // namespace fenn
