// FennModule: the product part "fenn". It owns the 25 "fenn:" channels the pages call and the
// internal "@fenn.opened", runs their disk and engine work as blocking tasks, keeps one export
// and one follow at a time (job slots with stop flags), two picture jobs and one sound job at a
// time (permits), and answers every call with an object holding "ok".
//
// Shared by reference count: the router and every running call hold it. Its fields are fixed
// once built; the slots, the permits, the added-files set and the store lock for themselves,
// each only for one step and never two at once, never across a wait.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fenn-app/export_names.h"
#include "fenn-app/files/media.h"
#include "fenn-app/files/shared.h"
#include "fenn-app/job_slot.h"
#include "fenn-app/module/permits.h"
#include "fenn-app/store/store.h"
#include "fenn-engine/analysis/follow.h"
#include "wd-core/async/join.h"
#include "wd-core/ctx.h"
#include "wd-core/log.h"
#include "wd-core/module.h"

namespace fenn {

// What the part asks of the media engine. The real jobs by default; tests put in their own.
struct EngineJobs {
  VideoMaker make_video;  // export_video
  FrameMaker make_frame;  // save_frame_png
  MediaProber probe;      // probe_media
  std::function<Result<FollowResult>(const FollowRequest&, const StopFlag&, const ProgressFn&)> follow;
  std::function<void(FennShared&)> tidy;  // tidy_caches_task, started by the part's start
};
EngineJobs real_engine_jobs();

// What an arm ends with: an answer object (null: nothing to report), a sentence, or stopped.
struct Outcome {
  enum class Kind { Answer, Failure, Stopped };
  Kind kind = Kind::Answer;
  Json answer;
  std::string text;

  static Outcome of(Json answer) { return {Kind::Answer, std::move(answer), {}}; }
  static Outcome failure(std::string text) { return {Kind::Failure, nullptr, std::move(text)}; }
  static Outcome stopped() { return {Kind::Stopped, nullptr, {}}; }
};

// The reply a page gets: the answer with "ok": true (in place of an "ok" it holds, else last),
// {"ok": true} for nothing, {"ok": false, "stopped": true}, or {"ok": false, "error": the
// sentence in this desktop's words}.
Json reply_object(const Outcome& outcome);

inline constexpr const char* kJobCrashed = "Something went wrong inside Ostra Fenn. Try again.";

// Runs fn on the runtime's pool for blocking work and waits for it. A throw inside (a crashed
// job) is logged "[fenn] a job crashed: {}" and answers none; the caller answers kJobCrashed.
template <class F>
wd::Task<std::optional<std::invoke_result_t<F>>> run_job(wd::Runtime& rt, F fn) {
  std::string crash;
  try {
    co_return co_await wd::run_blocking(rt, std::move(fn));
  } catch (...) {
    crash = wd::detail::describe_exception(std::current_exception());
  }
  wd::log_line("fenn", "a job crashed: " + crash);
  co_return std::nullopt;
}

class FennModule final : public wd::Module, public std::enable_shared_from_this<FennModule> {
 public:
  static std::shared_ptr<FennModule> create(std::shared_ptr<wd::Ctx> ctx,
                                            EngineJobs jobs = real_engine_jobs());

  std::string name() const override { return "fenn"; }
  std::vector<std::string> channels() const override;
  wd::Task<wd::Result<void>> start() override;
  // Always answers a reply object (never an error): failures travel inside it.
  wd::Task<wd::Result<Json>> call(std::string channel, wd::CallArgs args, std::string caller) override;
  wd::Task<void> stop() override;

  // Picks the arm by the whole channel name and runs it.
  wd::Task<Outcome> dispatch(std::string channel, wd::CallArgs args, std::string caller);

  // The pages' file-access rule: a file the person added, or a project's cover.jpg (the Projects
  // folder, a project's folder, then "cover.jpg").
  bool is_own_file(const std::filesystem::path& canonical) const;

  const OutputFolders& output() const { return output_; }
  const FennSharedPtr& shared() const { return shared_; }
  ProjectStore& store() { return *store_; }
  JobSlot& export_slot() { return export_slot_; }
  JobSlot& follow_slot() { return follow_slot_; }
  Permits& picture_jobs() { return picture_jobs_; }
  Permits& sound_jobs() { return sound_jobs_; }
  const std::shared_ptr<wd::Ctx>& ctx() const { return ctx_; }

  // How long the part's stop waits for a running export to end.
  static constexpr std::chrono::milliseconds kStopWait{3500};

 private:
  FennModule(std::shared_ptr<wd::Ctx> ctx, EngineJobs jobs);

  wd::Runtime& rt() const { return *ctx_->runtime; }

  // Projects.
  wd::Task<Outcome> projects();
  wd::Task<Outcome> new_project(Json arg);
  wd::Task<Outcome> open_project(wd::CallArgs args);
  wd::Task<Outcome> save_project(Json arg);
  wd::Task<Outcome> rename_project(wd::CallArgs args);
  wd::Task<Outcome> duplicate_project(wd::CallArgs args);
  wd::Task<Outcome> remove_project(wd::CallArgs args);
  wd::Task<Outcome> save_cover(wd::CallArgs args);

  // Media and files.
  wd::Task<Outcome> import_dialog(Json arg, std::string caller);
  wd::Task<Outcome> import_listed(Json arg);
  wd::Task<Outcome> dropped(Json arg);
  wd::Task<void> keep_imported(Json project, const wd::Result<Json>& answer);
  wd::Task<Outcome> opened(Json arg);
  wd::Task<Outcome> relink(Json arg, Json where, std::string caller);
  wd::Task<Outcome> import_lut(std::string caller);
  wd::Task<Outcome> page_url(wd::CallArgs args);
  wd::Task<Outcome> show_file(wd::CallArgs args);
  Outcome show_folder(const Json& arg);
  wd::Task<Outcome> frames(Json arg);
  wd::Task<Outcome> wave(Json arg);
  wd::Task<Outcome> silences(Json arg);
  wd::Task<Outcome> beats(Json arg);

  // Files made from the project.
  wd::Task<Outcome> save_frame(Json arg);
  wd::Task<Outcome> run_export(Json arg);
  Outcome export_stop();

  // Following a box.
  wd::Task<Outcome> run_follow(Json arg);
  Outcome follow_stop();

  std::shared_ptr<wd::Ctx> ctx_;
  EngineJobs jobs_;
  OutputFolders output_;
  std::shared_ptr<ProjectStore> store_;
  FennSharedPtr shared_;
  StopFlag shutdown_;  // the analysis jobs' flag: set by stop, like shared_->shutdown
  JobSlot export_slot_;
  JobSlot follow_slot_;
  Permits picture_jobs_{2};  // fenn:frames and fenn:save-frame
  Permits sound_jobs_{1};    // fenn:wave, fenn:silences and fenn:beats
};

}  // namespace fenn
