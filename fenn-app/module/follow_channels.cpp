// The follow channels: following a drawn box through a video file, one follow at a time, and
// stopping it. The request is checked in a fixed order and the first failure is the answer.
#include <cmath>

#include "fenn-app/analysis_tasks.h"
#include "fenn-app/module/args.h"
#include "fenn-app/module/fenn_module.h"
#include "fenn-app/module/progress.h"

namespace fenn {

namespace {

constexpr const char* kBoxMakesNoSense = "The box makes no sense.";

// JSON has no way to write NaN or infinity, so such a number goes out as null.
Json finite_or_null(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}
// An absent value and one that isn't finite both end as null, so the page can't tell them apart.
Json finite_or_null(const std::optional<double>& v) {
  return v ? finite_or_null(*v) : Json(nullptr);
}

// The keys keep the engine's order and their numbers go in as they are; just the four values
// around them pass through the null rule.
Json follow_reply(const FollowResult& result) {
  Json keys = Json::array();
  for (const BoxKey& k : result.keys) {
    Json key = Json::object();
    key["t"] = k.t;
    key["x"] = k.box.x;
    key["y"] = k.box.y;
    key["w"] = k.box.w;
    key["h"] = k.box.h;
    keys.push_back(std::move(key));
  }
  Json answer = Json::object();
  answer["keys"] = std::move(keys);
  answer["first"] = finite_or_null(result.first);
  answer["last"] = finite_or_null(result.last);
  answer["lostBefore"] = finite_or_null(result.lost_before);
  answer["lostAfter"] = finite_or_null(result.lost_after);
  answer["plain"] = result.plain;
  return answer;
}

}  // namespace

wd::Task<Outcome> FennModule::run_follow(Json arg) {
  const std::string path = text_key(arg, "path").value_or("");
  // The added-files check and the engine both use this resolved path, so the file that was checked
  // is the one the engine is told to read.
  auto canonical = canonical_path(path);
  if (!canonical) co_return Outcome::failure("That video isn't there any more.");
  if (!shared_->added.contains(*canonical))
    co_return Outcome::failure("Ostra Fenn reads only the files you added.");
  auto box = Box2::deserialize(key_or_null(arg, "box"));
  if (!box.ok()) co_return Outcome::failure(kBoxMakesNoSense);
  FollowRequest request;
  request.path = canonical->native();
  request.box = *box;
  // Each pair points into the request, so one loop checks and fills all three fields. How the
  // three numbers relate to each other isn't tested here.
  for (auto [key, out] :
       {std::pair{"from", &request.from}, std::pair{"to", &request.to}, std::pair{"at", &request.at}}) {
    const Json& v = key_or_null(arg, key);
    if (!v.is_number()) co_return Outcome::failure(kBoxMakesNoSense);
    *out = v.get<double>();
  }

  // Taken after the checks, so a bad request gets its own sentence and never occupies the slot.
  std::optional<StopFlag> flag = follow_slot_.begin();
  if (!flag) co_return Outcome::failure(kFollowRunning);
  std::optional<Result<FollowResult>> done;
  {
    // The block bounds the ticket's life: it is gone before the answer is built.
    JobSlotTicket ticket(follow_slot_, *flag);
    auto job = [request, stop = *flag, progress = send_follow_progress(ctx_->events), follow = jobs_.follow] {
      return follow(request, stop, progress);
    };
    done = co_await run_job(rt(), std::move(job));
  }
  // No value means the job threw. An error inside the value is the engine's own, and of those a
  // stop isn't logged or worded as a failure.
  if (!done) co_return Outcome::failure(kJobCrashed);
  if (!done->ok()) {
    const EngineError& e = done->error();
    if (e.is(EngineError::Kind::Stopped)) co_return Outcome::stopped();
    wd::log_line("follow", e.debug());
    co_return Outcome::failure(e.display());
  }
  co_return Outcome::of(follow_reply(**done));
}

// Answers at once, without waiting for the follow to end; the follow's own call still gives its
// own answer.
Outcome FennModule::follow_stop() {
  follow_slot_.stop();
  return Outcome::of(Json::object());
}

}  // namespace fenn
