// The follow channels: the request's checks in order, one follow at a time, stopping, a crash,
// and a real follow with its progress events.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fenn-app/tests/product_support.h"

namespace fenn::testing {
namespace {

// Sends requests through the follow channels and compares the JSON answers, with the engine's
// follow either replaced by a stub or left real. A follow must name a file that was imported
// first, so each test makes media, builds the part and imports the clip before any request that
// should get past the file checks. The builder below gives one valid request, and the tests change
// single keys of a copy. The follow slot ties the tests together: it is taken while a follow runs
// and must be empty again after a refusal, a result, a stop or a crash.
Json follow_request(const fs::path& video) {
  return Json{{"path", video.string()},
              {"box", {{"x", 0.5}, {"y", 0.5}, {"w", 0.3}, {"h", 0.3}}},
              {"at", 0.5},
              {"from", 0},
              {"to", 1}};
}

TEST_F(ProductChannels, FollowChecksTheRequestInOrder) {
  make_media();
  EngineJobs jobs = real_engine_jobs();
  // Any request that slips past the checks fails the test here, so the sentences compared below
  // can't have come from the engine.
  jobs.follow = [](const FollowRequest&, const StopFlag&, const ProgressFn&) -> Result<FollowResult> {
    ADD_FAILURE() << "a refused request reached the engine";
    return EngineError::stopped();
  };
  part(std::move(jobs));
  const Json ok = follow_request(video_);
  // Both helpers change a copy of the valid request, so each case differs from it in one key and
  // no case affects the next.
  auto without = [&](const char* key) {
    Json r = ok;
    r.erase(key);
    return r;
  };
  auto with = [&](const char* key, Json v) {
    Json r = ok;
    r[key] = std::move(v);
    return r;
  };
  struct Case {
    Json request;
    const char* answer;
  };
  // The clip is on disk but not imported yet. A request that is an array has no "path" to read and
  // gets the same answer as one whose path is absent.
  const Case before_added[] = {
      {without("path"), "That video isn't there any more."},
      {Json::array({video_.string()}), "That video isn't there any more."},
      {with("path", (dir_ / "gone.mp4").string()), "That video isn't there any more."},
      {without("box"), "Ostra Fenn reads only the files you added."},  // the file comes first
  };
  for (const Case& c : before_added)
    EXPECT_EQ(error_of(call("fenn:follow", args_of(c.request))), c.answer) << c.request;
  // Two faults at once, a file that is gone and no box: the answer shows that the file's existence
  // is checked before the numbers.
  Json gone_without_box = with("path", (dir_ / "gone.mp4").string());
  gone_without_box.erase("box");
  EXPECT_EQ(error_of(call("fenn:follow", args_of(gone_without_box))), "That video isn't there any more.");

  // From here the file passes its checks, so only the box and the times are left to refuse.
  ASSERT_EQ(call("fenn:import-paths", args_of(Json::array({video_.string()})))["media"].size(), 1u);
  // A missing key, a null and a number written as text are all refused alike: "0.3" as the height
  // or "0" as the start is not converted.
  const Case after_added[] = {
      {without("box"), "The box makes no sense."},
      {with("box", nullptr), "The box makes no sense."},
      {with("box", {{"x", 0.5}, {"y", 0.5}, {"w", 0.3}}), "The box makes no sense."},
      {with("box", {{"x", 0.5}, {"y", 0.5}, {"w", 0.3}, {"h", "0.3"}}), "The box makes no sense."},
      {with("from", "0"), "The box makes no sense."},
      {without("to"), "The box makes no sense."},
      {with("at", nullptr), "The box makes no sense."},
  };
  for (const Case& c : after_added)
    EXPECT_EQ(error_of(call("fenn:follow", args_of(c.request))), c.answer) << c.request;
  EXPECT_TRUE(fenn_->follow_slot().empty());
}

TEST_F(ProductChannels, ARealFollowAnswersKeysAndSendsProgress) {
  make_media();
  part();
  ASSERT_EQ(call("fenn:import-paths", args_of(Json::array({video_.string()})))["media"].size(), 1u);
  // The lock lets the listener run on another thread than the one that reads the list below.
  std::mutex m;
  std::vector<Json> progress;
  auto listener = t_.ctx->events->listen("fenn:follow-progress", [&](const std::vector<Json>& args) {
    std::lock_guard lock(m);
    progress.push_back(args.at(0));
  });
  // The box given as its four numbers.
  Json asked = follow_request(video_);
  asked["box"] = Json::array({0.5, 0.5, 0.3, 0.3});
  Json reply = call("fenn:follow", args_of(asked));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The names are compared in order, not as a set. "ok" stands last because it is added after the
  // result's own keys.
  std::vector<std::string> keys;
  for (auto& [k, v] : reply.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"keys", "first", "last", "lostBefore", "lostAfter", "plain", "ok"}));
  ASSERT_FALSE(reply["keys"].empty());
  std::vector<std::string> key_keys;
  for (auto& [k, v] : reply["keys"][0].items()) key_keys.push_back(k);
  EXPECT_EQ(key_keys, (std::vector<std::string>{"t", "x", "y", "w", "h"}));
  // The request asks at 0.5, so the followed stretch has to contain that time.
  EXPECT_LE(reply["first"].get<double>(), 0.5);
  EXPECT_GE(reply["last"].get<double>(), 0.5);
  std::lock_guard lock(m);
  ASSERT_FALSE(progress.empty());
  // A NaN would fail here too, as it compares false with both bounds.
  for (const Json& p : progress) EXPECT_TRUE(p["part"].get<double>() >= 0 && p["part"].get<double>() <= 1);
  EXPECT_TRUE(fenn_->follow_slot().empty());
}

TEST_F(ProductChannels, OneFollowAtATimeStoppedByItsOwnChannel) {
  make_media();
  // The stub keeps its own shared copies of the gate and the counter, so they live as long as the
  // stub can be called.
  auto reached = std::make_shared<Gate>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  EngineJobs jobs = real_engine_jobs();
  jobs.follow = [reached, calls](const FollowRequest& r, const StopFlag& stop,
                                 const ProgressFn&) -> Result<FollowResult> {
    // Only requests that reach the engine are counted: the first waits for its stop, the second
    // returns a plain result and the third throws. The one refused as already running never gets
    // here.
    if (++*calls == 3) throw std::runtime_error("tracker fell over");
    // The usual request asks at 0.5 and goes on to the waiting loop; the late one asks at 1.0 and
    // is answered at once.
    if (r.at > 0.9) {
      FollowResult plain;
      plain.first = plain.last = r.at;
      plain.lost_after = std::nan("");
      return plain;
    }
    reached->open();
    while (!stop.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return EngineError::stopped();
  };
  part(std::move(jobs));
  ASSERT_EQ(call("fenn:import-paths", args_of(Json::array({video_.string()})))["media"].size(), 1u);
  // This one has to run in the background, because its answer comes only after the stop further
  // down.
  auto running = start_call("fenn:follow", args_of(follow_request(video_)));
  // Without this wait the second request could get the slot first and block the test in the stub's
  // loop.
  ASSERT_TRUE(reached->wait_for(std::chrono::seconds(30)));
  EXPECT_EQ(error_of(call("fenn:follow", args_of(follow_request(video_)))),
            "Follow is running already. Wait for it, or stop it first.");
  EXPECT_EQ(call("fenn:export-stop"), Json({{"ok", true}}));  // the export's stop leaves the follow running
  EXPECT_FALSE(running.finished());
  EXPECT_EQ(call("fenn:follow-stop"), Json({{"ok", true}}));
  EXPECT_EQ(reply_of(running), Json({{"ok", false}, {"stopped", true}}));
  EXPECT_TRUE(fenn_->follow_slot().empty());

  // Once the first has answered, a new follow starts; a lost time that isn't a number is null.
  Json late = follow_request(video_);
  late["at"] = 1.0;
  Json reply = call("fenn:follow", args_of(late));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_TRUE(reply["lostBefore"].is_null());
  EXPECT_TRUE(reply["lostAfter"].is_null());
  EXPECT_EQ(reply["keys"], Json::array());
  // A crash answers the crash sentence and still empties the slot.
  EXPECT_EQ(error_of(call("fenn:follow", args_of(late))),
            "Something went wrong inside Ostra Fenn. Try again.");
  EXPECT_TRUE(fenn_->follow_slot().empty());
  // A stop with nothing running is still answered with ok.
  EXPECT_EQ(call("fenn:follow-stop"), Json({{"ok", true}}));

  // The part's stop tells a running follow to stop and doesn't wait for it.
  *calls = 0;
  // The loop below waits until the slot is taken; a stop sent earlier could find no follow to end.
  auto again = start_call("fenn:follow", args_of(follow_request(video_)));
  while (fenn_->follow_slot().empty()) std::this_thread::yield();
  wd::block_on(fenn_->stop());
  EXPECT_EQ(reply_of(again), Json({{"ok", false}, {"stopped", true}}));
}

}  // namespace
}  // namespace fenn::testing
