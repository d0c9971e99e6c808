// The product part's dispatch, start and stop, and its project channels over a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "fenn-app/tests/product_support.h"
#include "wd-core/file_access.h"
#include "wd-core/log.h"

namespace fenn::testing {
namespace {

// These calls go straight to the part, so the sentence for an unknown name is the part's own and
// not the router's.
TEST_F(ProductChannels, NamesAreMatchedWholeAndCaseSensitive) {
  part();
  EXPECT_EQ(fenn_->name(), "fenn");
  const std::vector<std::string> names = fenn_->channels();
  // The order counts as well as the number: the last name is the internal channel, so the last one
  // a page may use stands at index 24. A new channel moves these figures.
  ASSERT_EQ(names.size(), 26u);
  EXPECT_EQ(names.front(), "fenn:projects");
  EXPECT_EQ(names[24], "fenn:save-frame");
  EXPECT_EQ(names.back(), "@fenn.opened");
  // Each name misses in one way: another letter case, a space at the end, the prefix alone, no
  // prefix, and a longer name that begins like a real one.
  for (const char* name : {"fenn:Projects", "fenn:projects ", "fenn:", "projects", "fenn:export-stop2"}) {
    EXPECT_EQ(call(name), Json({{"ok", false}, {"error", std::string("fenn doesn't know ") + name + "."}}))
        << name;
  }
  // A page can't reach the internal channel; the router turns it away before the part.
  ASSERT_TRUE(t_.ctx->registry->register_parts({fenn_}).ok());
  auto refused =
      wd::block_on(wd::route_call(*t_.ctx->registry, "@fenn.opened", args_of(Json::array()), "main"));
  EXPECT_FALSE(refused.ok());
}

// One project goes through its whole life here, so each step relies on the state the step before
// it left on disk.
TEST_F(ProductChannels, ProjectsFromNewToTrash) {
  part();
  EXPECT_EQ(call("fenn:projects"), Json({{"list", Json::array()}, {"ok", true}}));

  Json made =
      call("fenn:new", args_of(Json{{"name", "Trip"}, {"format", {{"w", 1080}, {"h", 1920}, {"fps", 25}}}}));
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  Json project = made["project"];
  const std::string id = project["id"];
  EXPECT_EQ(project["format"]["fps"], 25);
  EXPECT_EQ(project_folders(), 1u);

  // A save takes the whole document as the page holds it, not a set of changes.
  project["name"] = "Trip";
  project["tracks"][0]["clips"] = Json::array();
  Json saved = call("fenn:save", args_of(project));
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_TRUE(saved["edited"].is_string());

  // A number is taken as a name and stored as its text, so the document opened below holds "42" in
  // quotes.
  Json renamed = call("fenn:rename", args_of(id, 42));
  ASSERT_TRUE(renamed["ok"].get<bool>()) << renamed.dump();
  Json opened = call("fenn:open", args_of(id));
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  EXPECT_EQ(opened["project"]["name"], "42");
  EXPECT_EQ(opened["project"]["id"], id);

  Json copy = call("fenn:duplicate", args_of(id));
  ASSERT_TRUE(copy["ok"].get<bool>()) << copy.dump();
  EXPECT_EQ(copy["project"]["name"], "42 copy");
  EXPECT_NE(copy["project"]["id"], id);
  EXPECT_EQ(call("fenn:projects")["list"].size(), 2u);

  // The eight base64 characters after the comma decode to six bytes, FF D8 FF E0 00 10. The
  // expected string is given its length because it holds a zero byte, which would end a plain
  // literal early.
  EXPECT_EQ(call("fenn:cover", args_of(id, "data:image/jpeg;base64,/9j/4AAQ")), Json({{"ok", true}}));
  const fs::path cover = fs::path(fenn_->store().folders.at(id)) / "cover.jpg";
  EXPECT_EQ(read_file(cover), std::string("\xFF\xD8\xFF\xE0\x00\x10", 6));

  EXPECT_EQ(call("fenn:remove", args_of(id)), Json({{"ok", true}}));
  // There were two folders, the project and its copy; the one left is the copy's.
  EXPECT_EQ(project_folders(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "trash"));
  EXPECT_EQ(error_of(call("fenn:open", args_of(id))), "That project isn't there any more.");
  EXPECT_EQ(error_of(call("fenn:save", args_of(nullptr))),
            "The project couldn't be saved: something in it is missing.");
}

TEST_F(ProductChannels, BadProjectArgumentsChangeNothing) {
  part();
  Json made = call("fenn:new", args_of(Json::object()));
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  const std::string id = made["project"]["id"];
  // The file's text before the bad calls, compared again at the end to show that none of them
  // wrote to it.
  const std::string before = read_file(fenn_->store().folders.at(id) / "project.json");

  // Five channels times five argument lists: nothing, an empty text, a number, null before a text,
  // and the right id wrapped in an array. Even the last is refused, so an id is never dug out of
  // another value.
  for (const char* channel : {"fenn:open", "fenn:rename", "fenn:duplicate", "fenn:remove", "fenn:cover"}) {
    for (const wd::CallArgs& args :
         {wd::CallArgs(), args_of(""), args_of(42), args_of(nullptr, "x"), args_of(Json::array({id}))}) {
      EXPECT_EQ(error_of(call(channel, args)), "Which project?") << channel;
    }
  }
  // The id is checked before the picture; then only a picture data URL is a cover.
  EXPECT_EQ(error_of(call("fenn:cover", args_of(nullptr, "not a picture"))), "Which project?");
  // In order: no picture, a number, a type that is no image, base64 with a space in it, and an
  // image address without the base64 mark.
  for (const Json& picture : {Json(), Json(7), Json("data:text/plain;base64,aGk="),
                              Json("data:image/png;base64,a b"), Json("data:image/png,aGk=")}) {
    EXPECT_EQ(error_of(call("fenn:cover", args_of(id, picture))), "That picture can't be a cover.")
        << picture.dump();
  }
  EXPECT_EQ(error_of(call("fenn:rename", args_of(id))), "Type a name first.");
  EXPECT_EQ(error_of(call("fenn:open", args_of("no-such-project"))), "That project isn't there any more.");
  // The width is far out of range, so the call fails before a folder is made; the count below
  // stays at one.
  EXPECT_EQ(error_of(call("fenn:new", args_of(Json{{"format", {{"w", 1e12}}}}))),
            "That shape is too big or too small.");

  EXPECT_EQ(project_folders(), 1u);
  EXPECT_EQ(read_file(fenn_->store().folders.at(id) / "project.json"), before);
  EXPECT_FALSE(fs::exists(fenn_->store().folders.at(id) / "cover.jpg"));
}

TEST_F(ProductChannels, OpeningAddsOnlyTheMediaStillThere) {
  make_media();
  part();
  Json made = call("fenn:new", args_of(Json::object()));
  Json project = made["project"];
  const fs::path gone = dir_ / "media" / "gone.mp4";
  // The second file has to exist while the project is saved and vanish before it is opened, so
  // that opening is what finds it missing.
  fs::copy_file(video_, gone);
  project["media"] =
      Json::array({Json{{"id", "m1"}, {"path", video_.string()}, {"name", "clip.mp4"}, {"kind", "video"}},
                   Json{{"id", "m2"}, {"path", gone.string()}, {"name", "gone.mp4"}, {"kind", "video"}}});
  ASSERT_TRUE(call("fenn:save", args_of(project))["ok"].get<bool>());
  fs::remove(gone);

  Json opened = call("fenn:open", args_of(project["id"]));
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  EXPECT_FALSE(opened["project"]["media"][0].contains("missing"));
  EXPECT_EQ(opened["project"]["media"][1]["missing"], true);
  // The set holds canonical paths, so the look-up needs the path in that form too.
  EXPECT_TRUE(fenn_->shared()->added.contains(*canonical_path(video_)));
  EXPECT_TRUE(call("fenn:url", args_of(video_.string()))["ok"].get<bool>());
}

// The cache tidy runs beside the start, never before its end: here it waits for the start to have
// answered (a start that waited for it would answer only once the tidy gave up waiting). A tidy that
// throws is logged as a crashed job.
TEST_F(ProductChannels, StartDoesNotWaitForTheCacheTidy) {
  // Two signals in opposite directions: the test tells the tidy that the start has answered, and
  // the tidy tells the test whether it heard that in time.
  std::promise<void> answered;
  std::promise<bool> tidied;
  EngineJobs jobs = real_engine_jobs();
  // The future is shared because a plain one can't be copied along with the lambda that holds it.
  jobs.tidy = [started = answered.get_future().share(), &tidied](FennShared&) {
    const bool after_start = started.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Set before the throw, or the result would be lost with the job and the test would wait in
    // vain.
    tidied.set_value(after_start);
    throw std::runtime_error("the cache fell over");
  };
  part(std::move(jobs));
  ASSERT_TRUE(wd::block_on(fenn_->start()).ok());
  answered.set_value();
  auto done = tidied.get_future();
  // Twice as long as the tidy's own wait, so a start that blocks shows up as a false result and
  // not as a timeout here.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  // At most 2000 rounds of 5 ms, about ten seconds.
  for (int i = 0; i < 2000; ++i) {  // the log line follows the throw on the pool's thread
    const auto lines = wd::log_snapshot();
    if (std::any_of(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.starts_with("[fenn] a job crashed: panicked: the cache fell over"); }))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the crashed tidy was not logged";
}

TEST_F(ProductChannels, StartAddsTheFileRuleAndTheShownFolder) {
  part();
  ASSERT_TRUE(wd::block_on(fenn_->start()).ok());
  const fs::path projects = fenn_->store().projects;
  // Only a cover exactly one folder below Projects may be served. The other files differ from it
  // in one point each: too high, too deep, another letter case, another name.
  write_file(projects / "20260101-0000 A" / "cover.jpg", "x");
  write_file(projects / "cover.jpg", "x");
  write_file(projects / "20260101-0000 A" / "deeper" / "cover.jpg", "x");
  write_file(projects / "20260101-0000 A" / "COVER.JPG", "x");
  write_file(projects / "20260101-0000 A" / "project.json", "{}");
  struct Case {
    fs::path file;
    bool allowed;
  };
  const Case cases[] = {
      {projects / "20260101-0000 A" / "cover.jpg", true},
      {projects / "cover.jpg", false},
      {projects / "20260101-0000 A" / "deeper" / "cover.jpg", false},
      {projects / "20260101-0000 A" / "COVER.JPG", false},
      {projects / "20260101-0000 A" / "project.json", false},
  };
  for (const Case& c : cases) {
    const fs::path canonical = *canonical_path(c.file);
    EXPECT_EQ(t_.ctx->file_access->allows(canonical), c.allowed) << c.file;
    // The part's own check has to agree with the rule it registered at the start.
    EXPECT_EQ(fenn_->is_own_file(canonical), c.allowed) << c.file;
  }
  // A file added later is allowed from then on; the second names' folder is open to the pages.
  const fs::path picture = dir_ / "pic.png";
  write_file(picture, "x");
  // Asked before and after the add, so the later yes can only come from the add.
  EXPECT_FALSE(t_.ctx->file_access->allows(*canonical_path(picture)));
  fenn_->shared()->added.add(picture);
  EXPECT_TRUE(t_.ctx->file_access->allows(*canonical_path(picture)));
  const fs::path shown = fenn_->shared()->cache_base / "shown" / "k.mp4";
  write_file(shown, "x");
  EXPECT_TRUE(t_.ctx->file_access->allows(*canonical_path(shown)));
}

TEST_F(ProductChannels, StopWithNothingRunningReturnsAtOnceAndStopsImports) {
  part();
  wd::block_on(fenn_->stop());
  // A second stop has to return as well, since nothing is left for it to wait on.
  wd::block_on(fenn_->stop());
  EXPECT_TRUE(fenn_->shared()->shutdown.load());
  // A stopped part's import passes over every file.
  make_media();
  // The file is there and readable, yet it appears in neither list: passed over is not the same as
  // skipped.
  Json imported = call("fenn:import-paths", args_of(Json::array({video_.string()})));
  EXPECT_EQ(imported, Json({{"ok", true}, {"media", Json::array()}, {"skipped", Json::array()}}));
}

}  // namespace
}  // namespace fenn::testing

namespace fenn::testing {
namespace {

// An argument nested deeper than any document can be reads as one that is not there, so each
// channel answers its own sentence for a missing argument and nothing copies the whole depth.
TEST_F(ProductChannels, ArgumentsNestedTooDeepReadAsMissing) {
  part();
  const size_t depth = 200000;
  // Builds the value anew for each call: 200,000 arrays, one inside the other.
  auto deep = [&] { return Json::parse(std::string(depth, '[') + std::string(depth, ']')); };
  EXPECT_EQ(error_of(call("fenn:save", args_of(deep()))),
            "The project couldn't be saved: something in it is missing.");
  EXPECT_EQ(error_of(call("fenn:open", args_of(deep()))), "Which project?");
  EXPECT_EQ(error_of(call("fenn:export", args_of(deep()))),
            "Something in the export settings makes no sense, so nothing was exported.");
  // The depth sits one level down, in a field of a sound object, so a check of the outer value
  // alone would miss it.
  Json inside = Json::object();
  inside["options"] = deep();
  EXPECT_EQ(error_of(call("fenn:export", args_of(std::move(inside)))),
            "Something in the export settings makes no sense, so nothing was exported.");
  // This channel has no sentence for a missing argument; it answers as for an empty list of files.
  EXPECT_EQ(call("fenn:import-paths", args_of(deep())),
            Json({{"ok", true}, {"media", Json::array()}, {"skipped", Json::array()}}));
  EXPECT_EQ(project_folders(), 0u);
}

}  // namespace
}  // namespace fenn::testing
