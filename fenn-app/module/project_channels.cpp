// The project channels: list, new, open, save, rename, duplicate, remove and cover. Each checks
// its arguments, runs one store task on the pool for blocking work and builds its answer.
#include "fenn-app/module/args.h"
#include "fenn-app/module/fenn_module.h"
#include "fenn-app/store/tasks.h"
#include "fenn-engine/project/base64.h"

namespace fenn {

namespace {

// A store task's outcome: its value made into the answer, or its sentence.
template <class T, class Make>
Outcome answer_with(std::optional<wd::Result<T>>& done, Make make) {
  // An empty optional means the job gave no result at all, so this must be tested before done is
  // read. A store error is a result and brings its own message.
  if (!done) return Outcome::failure(kJobCrashed);
  if (!done->ok()) return Outcome::failure(done->error().message);
  // The value is moved out, so done must not be read for it afterwards.
  return Outcome::of(make(std::move(**done)));
}

Json one_key(const char* key, Json value) {
  Json answer = Json::object();
  answer[key] = std::move(value);
  return answer;
}

}  // namespace

wd::Task<Outcome> FennModule::projects() {
  // The job captures its own store pointer and doesn't reach through this while it runs on the
  // pool.
  auto job = [store = store_] { return list_projects_task(*store); };
  auto rows = co_await run_job(rt(), std::move(job));
  // The listing carries no store error of its own, so a missing result is the one failure answered
  // here.
  if (!rows) co_return Outcome::failure(kJobCrashed);
  co_return Outcome::of(one_key("list", std::move(*rows)));
}

wd::Task<Outcome> FennModule::new_project(Json arg) {
  // The argument goes to the store task as it came; a refusal comes back as the task's error and
  // becomes the failure message.
  auto job = [store = store_, arg = std::move(arg)] { return new_project_task(*store, arg); };
  auto done = co_await run_job(rt(), std::move(job));
  co_return answer_with(done, [](Json project) { return one_key("project", std::move(project)); });
}

wd::Task<Outcome> FennModule::open_project(wd::CallArgs args) {
  auto id = project_id_arg(args);
  // A bad id is answered here, before any job is started.
  if (!id.ok()) co_return Outcome::failure(id.error().message);
  auto job = [store = store_, id = *id] { return open_project_task(*store, id); };
  auto done = co_await run_job(rt(), std::move(job));
  // The media files still there may be loaded and analysed from now on; a missing one can't be
  // made canonical and stays out.
  if (done && done->ok()) shared_->added.add_project_media(**done);
  // This has to come last: answer_with moves the project out of done, and the media step above
  // still reads it.
  co_return answer_with(done, [](Json project) { return one_key("project", std::move(project)); });
}

wd::Task<Outcome> FennModule::save_project(Json arg) {
  auto job = [store = store_, arg = std::move(arg)] { return save_project_task(*store, arg); };
  auto done = co_await run_job(rt(), std::move(job));
  co_return answer_with(done, [](std::string edited) { return one_key("edited", std::move(edited)); });
}

wd::Task<Outcome> FennModule::rename_project(wd::CallArgs args) {
  auto id = project_id_arg(args);
  if (!id.ok()) co_return Outcome::failure(id.error().message);
  // The name is taken from the call now, so the job holds all it needs and doesn't refer to args.
  auto job = [store = store_, id = *id, name = args.text(1)] {
    return rename_project_task(*store, id, name);
  };
  auto done = co_await run_job(rt(), std::move(job));
  co_return answer_with(done, [](std::string edited) { return one_key("edited", std::move(edited)); });
}

wd::Task<Outcome> FennModule::duplicate_project(wd::CallArgs args) {
  auto id = project_id_arg(args);
  if (!id.ok()) co_return Outcome::failure(id.error().message);
  auto job = [store = store_, id = *id] { return duplicate_project_task(*store, id); };
  auto done = co_await run_job(rt(), std::move(job));
  // The answer uses the key "project", as for a new or opened one, but holds the row the store
  // task returned.
  co_return answer_with(done, [](Json row) { return one_key("project", std::move(row)); });
}

wd::Task<Outcome> FennModule::remove_project(wd::CallArgs args) {
  auto id = project_id_arg(args);
  if (!id.ok()) co_return Outcome::failure(id.error().message);
  // The shared pointer is captured by the trash callback, which keeps the services alive while the
  // job runs. It may be null, and the callback then reports that as a failure.
  std::shared_ptr<wd::SystemServices> system = ctx_->system;
  // The callback's result is reversed from the usual: nullopt means the folder was moved, and a
  // text is the reason it wasn't.
  TrashFn trash = [system](const std::filesystem::path& folder) -> std::optional<std::string> {
    if (!system) return "There is no trash here.";
    auto moved = system->trash(folder.string());
    if (moved.ok()) return std::nullopt;
    return moved.error().message;
  };
  // The removal has no value to return, so true marks success and gives answer_with a Result to
  // unpack. The page gets an empty object.
  auto job = [store = store_, trash = std::move(trash), id = *id]() -> wd::Result<bool> {
    WD_TRY_VOID(remove_project_task(*store, trash, id));
    return true;
  };
  auto done = co_await run_job(rt(), std::move(job));
  co_return answer_with(done, [](bool) { return Json::object(); });
}

wd::Task<Outcome> FennModule::save_cover(wd::CallArgs args) {
  auto id = project_id_arg(args);
  if (!id.ok()) co_return Outcome::failure(id.error().message);
  const Json& picture = args.at(1);
  std::optional<std::vector<std::uint8_t>> bytes;
  // A picture that isn't a string leaves bytes empty, so it gets the same refusal as a data URL
  // that can't be decoded.
  if (picture.is_string()) bytes = decode_data_url(picture.get_ref<const std::string&>());
  if (!bytes) co_return Outcome::failure("That picture can't be a cover.");
  auto job = [store = store_, id = *id, bytes = std::move(*bytes)]() -> wd::Result<bool> {
    // This is a view, not a copy: it points into the bytes the job owns and is valid only as long
    // as the job is.
    const std::string_view jpeg(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    WD_TRY_VOID(save_cover_task(*store, id, jpeg));
    return true;
  };
  auto done = co_await run_job(rt(), std::move(job));
  co_return answer_with(done, [](bool) { return Json::object(); });
}

}  // namespace fenn
