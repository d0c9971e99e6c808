// The media, file and analysis channels: the import family, relink, LUT import, page
// addresses, showing files and folders, and the four analyses. Every arm reads and checks all
// its arguments before it opens a dialog, takes a permit or starts a task.
#include <system_error>
#include <utility>

#include "fenn-app/analysis_tasks.h"
#include "fenn-app/files/import.h"
#include "fenn-app/files/page_url.h"
#include "fenn-app/lut/lut.h"
#include "fenn-app/module/args.h"
#include "fenn-app/module/fenn_module.h"
#include "fenn-app/module/import_pipeline.h"
#include "fenn-app/store/tasks.h"
#include "wd-app/host.h"
#include "wd-core/file_access.h"

namespace fenn {

namespace fs = std::filesystem;

namespace {

// Only the error's message survives the change; the page gets it as the failure sentence.
Outcome from_result(wd::Result<Json> r) {
  if (!r.ok()) return Outcome::failure(r.error().message);
  return Outcome::of(std::move(*r));
}

// An analysis task's outcome: its value made into the answer, or its sentence.
template <class T, class Make>
Outcome analysis_answer(std::optional<wd::Result<T>>& done, Make make) {
  // The order matters: the second test reads through the optional, which is empty when the job
  // threw.
  if (!done) return Outcome::failure(kJobCrashed);
  if (!done->ok()) return Outcome::failure(done->error().message);
  return Outcome::of(make(**done));
}

}  // namespace

// One list of kinds both filters the dialog and limits the import. Closing the dialog is no case
// of its own here: the empty list goes on through the import, whereas relink answers "cancelled".
wd::Task<Outcome> FennModule::import_dialog(Json arg, std::string caller) {
  std::vector<std::string> kinds = string_list_arg(key_or_null(arg, "kinds"));
  std::vector<std::string> picked = co_await pick_files_dialog(ctx_->host, "Import", "Import", kinds, caller);
  auto answer = co_await import_paths(rt(), texts_to_paths(picked), kinds, shared_, jobs_.probe);
  // The write into the project is awaited before the page hears of the import, and it must come
  // before the answer is moved away below.
  co_await keep_imported(key_or_null(arg, "project"), answer);
  co_return from_result(std::move(answer));
}

wd::Task<Outcome> FennModule::import_listed(Json arg) {
  // Nothing is written into a project here, unlike after the dialog: this call carries only paths.
  // The empty kinds list names no particular kind.
  std::vector<fs::path> paths = absolute_paths_arg(string_list_arg(arg));
  co_return from_result(co_await import_paths(rt(), std::move(paths), {}, shared_, jobs_.probe));
}

wd::Task<Outcome> FennModule::dropped(Json arg) {
  if (!ctx_->selftest())
    co_return Outcome::failure("Dropping files doesn't work on this computer yet. Use Import instead.");
  auto answer = co_await import_paths(rt(), {}, {}, shared_, jobs_.probe);
  co_await keep_imported(key_or_null(arg, "project"), answer);
  co_return from_result(std::move(answer));
}

// What an import brought in goes into the open project's file at once: the page adds it too,
// but a page that ends before its next save must find it there when it comes back.
wd::Task<void> FennModule::keep_imported(Json project, const wd::Result<Json>& answer) {
  // Each test clears the way for the next: the key is looked for only in a good answer, and the
  // lookup below is on a const object, which can't add a missing key.
  if (!project.is_string() || !answer.ok() || !answer->contains("media")) co_return;
  const Json& media = (*answer)["media"];
  if (!media.is_array() || media.empty()) co_return;
  auto job = [store = store_, id = project.get<std::string>(), media] { return add_media_task(*store, id, media); };
  auto done = co_await run_job(rt(), std::move(job));
  // A failed write is only logged and the import still counts as done, since the page adds the
  // media too. A crash isn't logged here because run_job has already done so.
  if (done && !done->ok()) wd::log_line("fenn", "the import was not written into the project: " + done->error().message);
}

wd::Task<Outcome> FennModule::opened(Json arg) {
  std::vector<fs::path> paths = texts_to_paths(string_list_arg(arg));
  auto answer = co_await import_paths(rt(), std::move(paths), {}, shared_, jobs_.probe);
  if (!answer.ok()) co_return Outcome::failure(answer.error().message);
  // The imported media travel to the main window as an event, while the caller gets just an empty
  // answer. A failed import emits nothing and is told to the caller alone.
  if (ctx_->events) ctx_->events->emit_to({"main"}, "fenn:open-files", *answer);
  co_return Outcome::of(Json::object());
}

// `where` is {project: id} when the page names the open project: the found file goes into its
// file at once, as an import does, so a page that ends before its next save finds it there.
wd::Task<Outcome> FennModule::relink(Json arg, Json where, std::string caller) {
  // The kind and the name must be read now, because the record is moved into the job further down.
  std::vector<std::string> kinds = kind_list_arg(text_key(arg, "kind"));
  const std::string title = find_dialog_title(text_key(arg, "name").value_or("the file"));
  std::vector<std::string> picked =
      co_await pick_files_dialog(ctx_->host, title, "Use this file", kinds, caller);
  // A closed dialog ends here as an answer, not a failure. The test also guards the later front(),
  // which needs at least one pick.
  if (picked.empty()) {
    Json answer = Json::object();
    answer["media"] = nullptr;
    answer["cancelled"] = true;
    co_return Outcome::of(std::move(answer));
  }
  auto job = [record = std::move(arg), path = fs::path(picked.front()), shared = shared_,
              probe = jobs_.probe] { return relink_task(record, path, *shared, probe); };
  auto done = co_await run_job(rt(), std::move(job));
  const Json project = key_or_null(where, "project");
  // The project is touched only when the new file was accepted and the page named a project by its
  // id. The media are copied into this second job, not moved, because the reply below still needs
  // them.
  if (done && done->ok() && project.is_string()) {
    auto keep = [store = store_, id = project.get<std::string>(), media = **done] {
      return replace_media_task(*store, id, media);
    };
    auto kept = co_await run_job(rt(), std::move(keep));
    // A failed write doesn't change the reply: the page still gets the found file.
    if (kept && !kept->ok()) wd::log_line("fenn", "the found file was not written into the project: " + kept->error().message);
  }
  co_return analysis_answer(done, [](const Json& media) {
    Json answer = Json::object();
    answer["media"] = media;
    return answer;
  });
}

wd::Task<Outcome> FennModule::import_lut(std::string caller) {
  std::vector<std::string> picked;
  // Without a host nothing is picked, so the call ends as cancelled, just like a closed dialog.
  if (auto host = ctx_->host) {
    wd::FileDialogOptions options;
    options.title = "Import a LUT";
    options.kinds.push_back(wd::FileKind::make("LUT", {"cube"}));
    options.button = "Import";
    picked = co_await host->choose_files(std::move(caller), std::move(options));
  }
  if (picked.empty()) {
    Json answer = Json::object();
    answer["cancelled"] = true;
    co_return Outcome::of(std::move(answer));
  }
  auto job = [path = fs::path(picked.front())] { return import_lut_task(path); };
  auto done = co_await run_job(rt(), std::move(job));
  // The task's value is already the whole answer, so it is passed on without a wrapper.
  co_return analysis_answer(done, [](const Json& lut) { return lut; });
}

wd::Task<Outcome> FennModule::page_url(wd::CallArgs args) {
  // On the pool: a picture's copy for the page may be made first.
  auto job = [shared = shared_, path = fs::path(args.text(0))] {
    auto media = page_media_for(*shared, path);
    // Asked in the same job, after the address was made, and false whenever the address failed. It
    // must stay ahead of the move in the return.
    const bool copying = media.ok() && video_copy_pending(*shared, path);
    return std::make_pair(std::move(media), copying);
  };
  auto done = co_await run_job(rt(), std::move(job));
  if (!done) co_return Outcome::failure(kJobCrashed);
  if (!done->first.ok()) co_return Outcome::failure(done->first.error().message);
  Json answer = Json::object();
  answer["url"] = std::move(done->first->url);
  answer["copying"] = done->second;
  // The player stretches this video's full-range levels a second time: the page undoes that.
  if (done->first->full_range) answer["fullRange"] = true;
  co_return Outcome::of(std::move(answer));
}

// The reveal goes on on a thread of its own; the call waits for its word without holding a worker.
wd::Task<Outcome> FennModule::show_file(wd::CallArgs args) {
  const std::string text = args.text(0);
  auto canonical = canonical_path(fs::path(text));
  if (!canonical) co_return Outcome::failure("That file isn't there any more.");
  bool own = false;
  // The folders are resolved as well, since a resolved file path would not match a folder reached
  // through a link. A folder that can't be resolved is passed over.
  for (const fs::path& folder : {output_.exports, output_.frames}) {
    auto real = canonical_path(folder);
    if (real && wd::path_is_inside(*canonical, *real)) own = true;
  }
  if (!own && !shared_->added.contains(*canonical))
    co_return Outcome::failure("Ostra Fenn shows only its own files.");
  if (ctx_->system) {
    auto [tx, rx] = wd::make_oneshot<wd::Result<void>>();
    // Held through a shared pointer, the sender lives as long as the callback does, and the
    // callback stays copyable.
    auto sender = std::make_shared<wd::OneShotSender<wd::Result<void>>>(std::move(tx));
    ctx_->system->reveal(text, [sender](wd::Result<void> shown) { sender->send(std::move(shown)); });
    std::optional<wd::Result<void>> shown = co_await rx;
    // Only a reported error fails the call. If the sender goes away without a word, or there is no
    // system to ask, the answer is still ok.
    if (shown && !shown->ok())
      co_return Outcome::failure(shown->error().message + " The file is in " + fs::path(text).parent_path().string() + ".");
  }
  co_return Outcome::of(Json::object());
}

// Only the exact texts "exports" and "projects" name a folder; anything else, null included, gets
// the question back. This arm is no coroutine, so its disk work runs on the calling thread.
Outcome FennModule::show_folder(const Json& arg) {
  std::optional<fs::path> folder;
  if (arg == Json("exports")) folder = output_.exports;
  if (arg == Json("projects")) folder = store_->projects;
  if (!folder) return Outcome::failure("Which folder?");
  std::error_code made;
  // The folder may not exist yet, so it is made before it is opened. One that is already there is
  // no error.
  fs::create_directories(*folder, made);
  if (auto error = folder_not_made_error(made)) return Outcome::failure(*error);
  if (ctx_->system) {
    auto opened = ctx_->system->open(folder->string());
    if (!opened.ok()) return Outcome::failure(opened.error().message + " The folder is " + folder->string() + ".");
  }
  return Outcome::of(Json::object());
}

wd::Task<Outcome> FennModule::frames(Json arg) {
  FramesArgs request = read_frames_args(arg);
  // Waits while both picture permits are out: with two jobs running, a third call stays here until
  // one of them is released. Nothing has been started by then, so waiting holds no pool thread.
  Permit permit = co_await picture_jobs_.take();
  auto job = [request = std::move(request), shared = shared_, stop = shutdown_] {
    return frames_task(request, *shared, stop);
  };
  auto done = co_await run_job(rt(), std::move(job));
  // Given back before the reply is built, so the next job needn't wait for that. run_job turns a
  // throw in the job into an empty result, so a crashed job reaches this line too.
  permit.release();
  co_return analysis_answer(done, [](const auto& list) { return frames_reply(list); });
}

wd::Task<Outcome> FennModule::wave(Json arg) {
  WaveArgs request = read_wave_args(arg);
  // The single sound permit is shared with silences and beats: a beats call made during a wave
  // waits for it, even for another file.
  Permit permit = co_await sound_jobs_.take();
  auto job = [request = std::move(request), shared = shared_, stop = shutdown_] {
    return wave_task(request, *shared, stop);
  };
  auto done = co_await run_job(rt(), std::move(job));
  permit.release();
  co_return analysis_answer(done, [](const WaveReply& w) { return wave_reply(w); });
}

wd::Task<Outcome> FennModule::silences(Json arg) {
  std::string path = read_path_arg(arg);
  Permit permit = co_await sound_jobs_.take();
  // The stop flag is the module's own shutdown flag, not one for this call, so a page can't stop a
  // single analysis through it.
  auto job = [path = std::move(path), shared = shared_, stop = shutdown_] {
    return silences_task(path, *shared, stop);
  };
  auto done = co_await run_job(rt(), std::move(job));
  permit.release();
  co_return analysis_answer(done, [](const std::vector<Span>& spans) { return silences_reply(spans); });
}

wd::Task<Outcome> FennModule::beats(Json arg) {
  std::string path = read_path_arg(arg);
  Permit permit = co_await sound_jobs_.take();
  // The job holds the shared state and the path itself, so it borrows nothing from the module
  // while it runs on the pool.
  auto job = [path = std::move(path), shared = shared_, stop = shutdown_] {
    return beats_task(path, *shared, stop);
  };
  auto done = co_await run_job(rt(), std::move(job));
  permit.release();
  co_return analysis_answer(done, [](const BeatsResult& b) { return beats_reply(b); });
}

}  // namespace fenn
