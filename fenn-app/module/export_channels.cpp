// The export and saved-frame channels. An export takes the export slot with a fresh stop flag,
// turns the status word "exporting" on and keeps the computer awake; once its task has ended,
// whatever the outcome, keep-awake, the status word and the slot are given back in that order.
#include <sys/stat.h>

#include <cmath>

#include <fmt/format.h>

#include "fenn-app/module/args.h"
#include "fenn-app/module/fenn_module.h"
#include "fenn-app/module/progress.h"
#include "fenn-app/text.h"
#include "fenn-engine/project/export_request.h"
#include "wd-app/host.h"

namespace fenn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExportRunning = "An export is running already. Wait for it, or stop it first.";

// The answers name files by their paths as JSON text, which must be UTF-8: a folder whose
// name is not is refused before anything is written in it.
constexpr const char* kExportsFolderName =
    "The folder for exports has a name Ostra Fenn can't show, so nothing was exported.";
constexpr const char* kFramesFolderName =
    "The folder for saved frames has a name Ostra Fenn can't show, so the frame wasn't saved.";

// The first clip (tracks and clips in order, texts and clips without media passed over) whose
// media record names no plain file that is there: that media's name.
std::optional<std::string> missing_media(const Project& project) {
  for (const Track& track : project.tracks) {
    for (const Clip& clip : track.clips) {
      if (clip.type == ClipType::Text || !clip.media) continue;
      const Media* media = nullptr;
      for (const Media& m : project.media) {
        if (m.id == *clip.media) {
          media = &m;
          break;
        }
      }
      if (!media) continue;
      struct stat st {};
      if (media->path.empty() || ::stat(media->path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return media->name;
    }
  }
  return std::nullopt;
}

// Gives the host's keep-awake, the status word and the slot back, in that order, however the
// export's task ended.
class ExportHold {
 public:
  ExportHold(std::shared_ptr<wd::Ctx> ctx, JobSlot& slot) : ctx_(std::move(ctx)), slot_(&slot) {
    ctx_->status->set("exporting", true);
    if (ctx_->host) ctx_->host->keep_awake(true);
  }
  ExportHold(const ExportHold&) = delete;
  ExportHold& operator=(const ExportHold&) = delete;
  ~ExportHold() {
    if (ctx_->host) ctx_->host->keep_awake(false);
    ctx_->status->set("exporting", false);
    slot_->end();
  }

 private:
  std::shared_ptr<wd::Ctx> ctx_;
  JobSlot* slot_;
};

}  // namespace

wd::Task<Outcome> FennModule::run_export(Json arg) {
  auto options = Options::deserialize(key_or_null(arg, "options"));
  if (!options.ok()) {
    Refusal refusal = unreadable_part("export settings", options.error());
    wd::log_line("export", refusal.log);
    co_return Outcome::failure(refusal.sentence);
  }
  auto request = read_export_request(arg, *options);
  if (!request.ok()) {
    if (!request.error().log.empty()) wd::log_line("export", request.error().log);
    co_return Outcome::failure(request.error().sentence);
  }
  arg = Json();  // the request holds all it needs; the page's text (tables in Base64) goes now
  if (auto name = missing_media(request->project))
    co_return Outcome::failure(EngineError::missing(*name).display());
  if (!is_valid_utf8(output_.exports.native())) co_return Outcome::failure(kExportsFolderName);

  std::optional<StopFlag> flag = export_slot_.begin();
  if (!flag) co_return Outcome::failure(kExportRunning);
  // An export the page asked for before a quit, arriving after the part's stop (which sets the
  // flag before it stops the slot), is stopped before it writes anything.
  if (shutdown_.is_set()) {
    export_slot_.end();
    co_return Outcome::stopped();
  }
  std::optional<Result<ExportedFile>> done;
  {
    ExportHold hold(ctx_, export_slot_);
    auto job = [request = std::move(*request), folder = output_.exports, stop = *flag,
                progress = send_export_progress(ctx_->events), make = jobs_.make_video]() mutable {
      return export_task(std::move(request), folder, stop, progress, make);
    };
    done = co_await run_job(rt(), std::move(job));
  }
  if (!done) co_return Outcome::failure(kJobCrashed);
  if (!done->ok()) {
    const EngineError& e = done->error();
    if (e.is(EngineError::Kind::Stopped)) co_return Outcome::stopped();
    wd::log_line("export", e.debug());
    co_return Outcome::failure(e.display());
  }
  const ExportedFile& file = **done;
  shared_->added.add(file.file);
  Json answer = Json::object();
  answer["file"] = file.file.string();
  answer["name"] = file.name;
  answer["bytes"] = file.bytes;
  answer["seconds"] = file.seconds ? Json(*file.seconds) : Json(nullptr);
  // The files with damaged pictures, each shown as the picture before it: the done card says so.
  if (!file.damaged.empty()) {
    Json damaged = Json::array();
    for (const DamagedFile& d : file.damaged) {
      damaged.push_back(Json{{"name", d.name}, {"pictures", d.pictures}});
      wd::log_line("export", fmt::format("{}: {} of its pictures couldn't be read", d.name, d.pictures));
    }
    answer["damaged"] = std::move(damaged);
  }
  co_return Outcome::of(std::move(answer));
}

Outcome FennModule::export_stop() {
  export_slot_.stop();
  return Outcome::of(Json::object());
}

wd::Task<Outcome> FennModule::save_frame(Json arg) {
  const Json& t = key_or_null(arg, "t");
  if (!t.is_number() || !std::isfinite(t.get<double>())) co_return Outcome::failure("Which moment?");
  const double at = t.get<double>();
  Json fixed = Json::object();
  fixed["short"] = 1080;
  fixed["fps"] = 30;
  auto options = Options::deserialize(fixed);
  if (!options.ok()) co_return Outcome::failure(unreadable_part("export settings", options.error()).sentence);
  auto request = read_export_request(arg, *options);
  if (!request.ok()) {
    if (!request.error().log.empty()) wd::log_line("export", request.error().log);
    co_return Outcome::failure(request.error().sentence);
  }
  arg = Json();
  if (!is_valid_utf8(output_.frames.native())) co_return Outcome::failure(kFramesFolderName);

  Permit permit = co_await picture_jobs_.take();
  auto job = [request = std::move(*request), at, folder = output_.frames, make = jobs_.make_frame] {
    return save_frame_task(request, at, folder, make);
  };
  auto done = co_await run_job(rt(), std::move(job));
  permit.release();
  if (!done) co_return Outcome::failure(kJobCrashed);
  if (auto* sentence = std::get_if<std::string>(&*done)) co_return Outcome::failure(*sentence);
  const SavedFrame& frame = std::get<SavedFrame>(*done);
  shared_->added.add(frame.file);
  Json answer = Json::object();
  answer["file"] = frame.file.string();
  answer["name"] = frame.name;
  co_return Outcome::of(std::move(answer));
}

}  // namespace fenn
