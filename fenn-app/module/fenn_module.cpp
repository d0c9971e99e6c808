#include "fenn-app/module/fenn_module.h"

#include "fenn-app/analysis_tasks.h"
#include "fenn-app/files/caches.h"
#include "fenn-app/files/picture_copy.h"
#include "fenn-app/files/video_copy.h"
#include "fenn-app/module/args.h"
#include "fenn-engine/export/job.h"
#include "fenn-engine/export/save_frame.h"
#include "wd-core/file_access.h"
#include "wd-core/words.h"

namespace fenn {

namespace fs = std::filesystem;

namespace {

// A file the person added, or cover.jpg directly inside a folder directly inside the Projects
// folder (compared component by component, the Projects folder made canonical now).
bool own_file(const FennShared& shared, const ProjectStore& store, const fs::path& canonical) {
  if (shared.added.contains(canonical)) return true;
  if (canonical.filename() != "cover.jpg") return false;
  auto projects = canonical_path(store.projects);
  if (!projects) return false;
  const fs::path folder = canonical.parent_path();
  if (!folder.has_relative_path()) return false;  // the file lies in the root: no project folder
  return folder.parent_path() == *projects;
}

}  // namespace

EngineJobs real_engine_jobs() {
  EngineJobs jobs;
  jobs.make_video = [](const ExportRequest& request, const StopFlag& stop, const ProgressFn& progress) {
    return export_video(request, stop, progress);
  };
  jobs.make_frame = [](const ExportRequest& request, double t, const StopFlag& stop) {
    return save_frame_png(request, t, stop);
  };
  jobs.probe = engine_prober();
  jobs.follow = [](const FollowRequest& request, const StopFlag& stop, const ProgressFn& progress) {
    return follow_task(request, stop, progress);
  };
  jobs.tidy = tidy_caches_task;
  return jobs;
}

Json reply_object(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::Answer: {
      Json reply = outcome.answer.is_object() ? outcome.answer : Json::object();
      reply["ok"] = true;
      return reply;
    }
    case Outcome::Kind::Stopped: {
      Json reply = Json::object();
      reply["ok"] = false;
      reply["stopped"] = true;
      return reply;
    }
    case Outcome::Kind::Failure:
      break;
  }
  Json reply = Json::object();
  reply["ok"] = false;
  reply["error"] = wd::to_windows_words(outcome.text);
  return reply;
}

std::shared_ptr<FennModule> FennModule::create(std::shared_ptr<wd::Ctx> ctx, EngineJobs jobs) {
  return std::shared_ptr<FennModule>(new FennModule(std::move(ctx), std::move(jobs)));
}

FennModule::FennModule(std::shared_ptr<wd::Ctx> ctx, EngineJobs jobs)
    : ctx_(std::move(ctx)),
      jobs_(std::move(jobs)),
      output_(output_folders(ctx_->folders.videos, ctx_->app.display_name, ctx_->selftest())),
      store_(std::make_shared<ProjectStore>()),
      shared_(std::make_shared<FennShared>(cache_base_for(ctx_->folders))) {
  store_->projects = projects_folder(ctx_->folders);
  if (auto notes = ctx_->notes) store_->note = [notes](const std::string& text) { notes->add_text(text); };
}

std::vector<std::string> FennModule::channels() const {
  return {"fenn:projects",    "fenn:new",         "fenn:open",     "fenn:save",        "fenn:rename",
          "fenn:duplicate",   "fenn:remove",      "fenn:cover",    "fenn:import",      "fenn:import-paths",
          "fenn:dropped",     "fenn:relink",      "fenn:url",      "fenn:frames",      "fenn:wave",
          "fenn:export",      "fenn:export-stop", "fenn:follow",   "fenn:follow-stop", "fenn:show-file",
          "fenn:show-folder", "fenn:import-lut",  "fenn:silences", "fenn:beats",       "fenn:save-frame",
          "@fenn.opened"};
}

bool FennModule::is_own_file(const fs::path& canonical) const {
  return own_file(*shared_, *store_, canonical);
}

wd::Task<wd::Result<void>> FennModule::start() {
  auto self = shared_from_this();
  if (auto access = ctx_->file_access) {
    // The rule keeps the files block and the store, not the part: the context keeps the rule,
    // and must not keep the part (which keeps the context) alive through it.
    FennSharedPtr shared = shared_;
    std::shared_ptr<ProjectStore> store = store_;
    access->add_rule(
        [shared, store](const fs::path& canonical) { return own_file(*shared, *store, canonical); });
    access->allow_folder(shown_folder(shared_->cache_base));
    access->allow_folder(pictures_folder(shared_->cache_base));
    access->allow_folder(videos_folder(shared_->cache_base));
  }
  // A video's copy made: the page asks for that file's address again and gets the copy.
  shared_->videos.on_ready([events = ctx_->events](const std::string& asked) {
    if (!events) return;
    Json v = Json::object();
    v["path"] = asked;
    events->emit_to({"main"}, "fenn:copy-ready", v);
  });
  // The tidy runs on the pool beside everything else and is never waited for: the start, and the
  // main window's first calls, don't wait on a large cache.
  if (jobs_.tidy) {
    rt().post_blocking([shared = shared_, tidy = jobs_.tidy] {
      try {
        tidy(*shared);
      } catch (...) {
        wd::log_line("fenn", "a job crashed: " + wd::detail::describe_exception(std::current_exception()));
      }
    });
  }
  co_return wd::ok();
}

wd::Task<void> FennModule::stop() {
  auto self = shared_from_this();
  shared_->shutdown.store(true);
  shutdown_.set();
  shared_->videos.stop();
  export_slot_.stop();
  follow_slot_.stop();
  const auto deadline = wd::Runtime::Clock::now() + kStopWait;
  while (!export_slot_.empty() && wd::Runtime::Clock::now() < deadline) {
    co_await wd::sleep_for(rt(), std::chrono::milliseconds(20));
  }
}

wd::Task<wd::Result<Json>> FennModule::call(std::string channel, wd::CallArgs args, std::string caller) {
  auto self = shared_from_this();
  Outcome outcome = co_await dispatch(std::move(channel), bounded_args(std::move(args)), std::move(caller));
  co_return reply_object(outcome);
}

wd::Task<Outcome> FennModule::dispatch(std::string channel, wd::CallArgs args, std::string caller) {
  const std::string& c = channel;
  // An export's or a saved frame's request carries the whole project with its grade tables and
  // text pictures: moved on rather than copied, so it is let go once it has been read.
  if (c == "fenn:export") co_return co_await run_export(args.take(0));
  if (c == "fenn:save-frame") co_return co_await save_frame(args.take(0));
  const Json first = args.at(0);
  if (c == "fenn:projects") co_return co_await projects();
  if (c == "fenn:new") co_return co_await new_project(first);
  if (c == "fenn:open") co_return co_await open_project(std::move(args));
  if (c == "fenn:save") co_return co_await save_project(first);
  if (c == "fenn:rename") co_return co_await rename_project(std::move(args));
  if (c == "fenn:duplicate") co_return co_await duplicate_project(std::move(args));
  if (c == "fenn:remove") co_return co_await remove_project(std::move(args));
  if (c == "fenn:cover") co_return co_await save_cover(std::move(args));
  if (c == "fenn:import") co_return co_await import_dialog(first, std::move(caller));
  if (c == "fenn:import-paths") co_return co_await import_listed(first);
  if (c == "fenn:dropped") co_return co_await dropped(first);
  if (c == "@fenn.opened") co_return co_await opened(first);
  if (c == "fenn:relink") co_return co_await relink(first, args.at(1), std::move(caller));
  if (c == "fenn:import-lut") co_return co_await import_lut(std::move(caller));
  if (c == "fenn:url") co_return co_await page_url(std::move(args));
  if (c == "fenn:show-file") co_return co_await show_file(std::move(args));
  if (c == "fenn:show-folder") co_return show_folder(first);
  if (c == "fenn:frames") co_return co_await frames(first);
  if (c == "fenn:wave") co_return co_await wave(first);
  if (c == "fenn:silences") co_return co_await silences(first);
  if (c == "fenn:beats") co_return co_await beats(first);
  if (c == "fenn:export-stop") co_return export_stop();
  if (c == "fenn:follow") co_return co_await run_follow(first);
  if (c == "fenn:follow-stop") co_return follow_stop();
  co_return Outcome::failure(wd::unknown_channel_error("fenn", c));
}

}  // namespace fenn
