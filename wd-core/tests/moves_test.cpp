/*
 * Runs layout steps, which are numbered batches of file moves, on real files and checks the disk,
 * the settings and the journal afterwards. Step is a scripted LayoutStep: a test gives it a plan,
 * an error or a notice and later reads its counters. A run chooses steps by the stored
 * layoutVersion and the layoutRetry list, gets each plan, makes the moves, calls finish and may
 * ask for a notice, then records its progress in the settings. Fixture keeps those settings
 * between runs, so a second run starts from what the first one left.
 */
#include "wd-core/moves.h"

#include <gtest/gtest.h>

#include "wd-core/fs.h"
#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

namespace fs = std::filesystem;

class Step : public LayoutStep {
 public:
  Step(uint64_t n, std::vector<PlannedMove> moves) : n_(n), moves_(std::move(moves)) {}
  uint64_t version() const override { return n_; }
  Result<std::vector<PlannedMove>> plan() override {
    // Counted before a planned error is returned, so the counter shows attempts and not just
    // successes.
    ++plans;
    if (plan_error) return fail(*plan_error);
    return moves_;
  }
  Result<void> finish(const StepResults&, const MoveJournal& journal) override {
    // Noted at the moment of the call, which lets a test see how many moves were in the journal by
    // the time finish ran.
    journal_entries_at_finish = journal.entries().size();
    if (finish_error) return fail(*finish_error);
    return {};
  }
  std::optional<StepNotice> notice(const StepResults&) override {
    ++notices;
    return notice_;
  }

  std::optional<std::string> plan_error, finish_error;
  std::optional<StepNotice> notice_;
  int plans = 0, notices = 0;
  size_t journal_entries_at_finish = 0;

 private:
  uint64_t n_;
  std::vector<PlannedMove> moves_;
};

struct Fixture {
  test::TempDir dir{"moves"};
  std::shared_ptr<JsonFile> settings;
  explicit Fixture(Json defaults = Json::object()) {
    settings = JsonFile::load(dir / "settings.json", std::move(defaults), JsonFileOptions{});
  }
  // Drops a delayed settings write, so that none is left waiting when the temporary folder goes
  // away.
  ~Fixture() { settings->cancel_pending(); }
  PlannedMove move(const std::string& from, const std::string& to) { return {dir / from, dir / to, Json(), std::nullopt}; }
  std::optional<MovesOutcome> run(std::vector<std::shared_ptr<LayoutStep>> steps) {
    return run_layout_steps(steps, *settings, dir.path() / "data", std::chrono::system_clock::now());
  }
};

TEST(Moves, NothingChosenWritesNothing) {
  // Step 3 is below the stored version 5 and has no retry entry, so it isn't chosen and not even
  // its plan is asked for.
  Fixture f(Json{{"layoutVersion", 5}});
  auto step = std::make_shared<Step>(3, std::vector<PlannedMove>{f.move("a", "b")});
  f.dir.write("a", "x");
  EXPECT_FALSE(f.run({step}).has_value());
  EXPECT_EQ(step->plans, 0);
  EXPECT_FALSE(fs::exists(f.dir / "data"));
  EXPECT_FALSE(f.settings->write_pending());
  EXPECT_TRUE(fs::exists(f.dir / "a"));
}

TEST(Moves, StepsRunInNumberOrderAndTheJournalRecordsEachMove) {
  Fixture f;
  f.dir.write("one", "1");
  f.dir.write("three", "3");
  auto s3 = std::make_shared<Step>(3, std::vector<PlannedMove>{f.move("three", "new/deep/three")});
  auto s1 = std::make_shared<Step>(1, std::vector<PlannedMove>{f.move("one", "new/one")});
  // Passed in the wrong order on purpose. Step 1 sees a single journal entry in its finish, which
  // shows that it was completed before step 3 moved anything.
  auto out = f.run({s3, s1});
  ASSERT_TRUE(out.has_value());
  // The version ends at the highest step that ran, and the retry list is empty because both steps
  // moved everything.
  EXPECT_EQ(f.settings->at("/layoutVersion"), 3);
  EXPECT_EQ(f.settings->at("/layoutRetry"), Json::array());
  // The missing folders new and new/deep are created for the move.
  EXPECT_EQ(*read_file_bytes(f.dir / "new/deep/three"), "3");
  ASSERT_TRUE(out->journal.has_value());
  EXPECT_EQ(out->journal->parent_path(), f.dir / "data" / "moves");
  Json journal = Json::parse(*read_file_bytes(*out->journal));
  ASSERT_EQ(journal["moves"].size(), 2u);
  EXPECT_EQ(journal["moves"][0], (Json{{"from", (f.dir / "one").string()}, {"to", (f.dir / "new/one").string()}, {"step", 1}}));
  EXPECT_EQ(journal["moves"][1]["step"], 3);
  EXPECT_TRUE(journal["at"].is_string());
  EXPECT_EQ(out->results.at(1).moved.size(), 1u);
  EXPECT_EQ(s1->journal_entries_at_finish, 1u);
}

TEST(Moves, LayoutVersionIsReadLeniently) {
  // Fractions are cut, so 2.7 gives 2, and a string holding a number is read as one. Negative or
  // unreadable values give 0, and 1e30 stops at the largest uint64_t instead of overflowing.
  const std::pair<Json, uint64_t> cases[] = {
      {2.7, 2}, {"2.7", 2}, {-1, 0}, {"not a number", 0}, {Json::array(), 0}, {1e30, UINT64_MAX}, {7, 7}};
  for (const auto& [value, want] : cases) {
    Fixture f(Json{{"layoutVersion", value}});
    EXPECT_EQ(read_layout_version(*f.settings), want) << value.dump();
  }
  // An entry without a usable n is dropped, and here the string "3" is not usable, unlike in the
  // version. A bad tries only falls back to 0, and told goes by truthiness: 1 is true, "" is
  // false.
  Json retry = Json::parse(R"([{"n": 2, "tries": 3, "told": 1}, {"n": -1}, {"n": "3"}, 5, {"n": 4, "tries": "x", "told": ""}])");
  auto list = read_layout_retry(retry);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].n, 2u);
  EXPECT_EQ(list[0].tries, 3u);
  EXPECT_TRUE(list[0].told);
  EXPECT_EQ(list[1].n, 4u);
  EXPECT_EQ(list[1].tries, 0u);
  EXPECT_FALSE(list[1].told);
}

TEST(Moves, OutcomesOfMovesThatCantBeMade) {
  Fixture f;
  f.dir.write("src", "mine");
  f.dir.write("dst", "theirs");
  f.dir.write("kept", "k");
  PlannedMove skipped = f.move("kept", "elsewhere");
  // A move with a skip reason isn't tried, though its source exists, and the reason becomes its
  // outcome.
  skipped.skip = "left for later";
  auto step = std::make_shared<Step>(1, std::vector<PlannedMove>{f.move("src", "dst"), f.move("missing", "x"), skipped});
  auto out = f.run({step});
  ASSERT_TRUE(out.has_value());
  const auto& nm = out->results.at(1).not_moved;
  ASSERT_EQ(nm.size(), 3u);
  EXPECT_EQ(nm[0].outcome, "taken");
  EXPECT_EQ(nm[1].outcome, "gone");
  EXPECT_EQ(nm[2].outcome, "left for later");
  // A taken destination is never overwritten: both files keep their contents.
  EXPECT_EQ(*read_file_bytes(f.dir / "dst"), "theirs");
  EXPECT_EQ(*read_file_bytes(f.dir / "src"), "mine");
  // No move was made, so there is no journal to point to.
  EXPECT_FALSE(out->journal.has_value());
  // The step is listed for another run, and the run just made already counts as its first try.
  EXPECT_EQ(f.settings->at("/layoutRetry"), Json::parse(R"([{"n":1,"tries":1,"told":false}])"));
}

TEST(Moves, AStepRunsAtMostTenTimes) {
  Fixture f;
  f.dir.write("src", "mine");
  f.dir.write("dst", "theirs");
  auto step = std::make_shared<Step>(1, std::vector<PlannedMove>{f.move("src", "dst")});
  // Runs 1 to 9 each leave the step listed with tries equal to the run number. The tenth also
  // fails to move the file, but takes the step off the list.
  for (int run = 1; run <= 9; ++run) {
    ASSERT_TRUE(f.run({step}).has_value());
    EXPECT_EQ(f.settings->at("/layoutRetry/0/tries"), run);
  }
  ASSERT_TRUE(f.run({step}).has_value());
  EXPECT_EQ(f.settings->at("/layoutRetry"), Json::array());
  EXPECT_FALSE(f.run({step}).has_value());  // at or below the version, and no longer listed
  EXPECT_EQ(step->plans, 10);
}

TEST(Moves, ARetriedOlderStepLeavesTheVersionAlone) {
  // Step 2 is below version 5 and runs only because the retry list names it. Its move succeeds, so
  // its entry goes.
  Fixture f(Json::parse(R"({"layoutVersion": 5, "layoutRetry": [{"n": 2, "tries": 1, "told": false}, {"n": 77, "tries": 4, "told": true}]})"));
  f.dir.write("a", "x");
  auto step = std::make_shared<Step>(2, std::vector<PlannedMove>{f.move("a", "b")});
  ASSERT_TRUE(f.run({step}).has_value());
  EXPECT_EQ(f.settings->at("/layoutVersion"), 5);
  // A number no step of this program has is kept as it was.
  EXPECT_EQ(f.settings->at("/layoutRetry"), Json::parse(R"([{"n":77,"tries":4,"told":true}])"));
}

TEST(Moves, NoticesAreExtendedAndEachStepToldOnce) {
  Fixture f(Json::parse(R"({"layoutNotice": {"title": "old", "body": "Earlier.", "folders": [{"path": "/a", "what": "A"}]}})"));
  f.dir.write("src", "mine");
  f.dir.write("dst", "theirs");
  auto step = std::make_shared<Step>(1, std::vector<PlannedMove>{f.move("src", "dst")});
  // /a is already in the stored notice, so it keeps the earlier text "A" and isn't listed twice;
  // only /b is added. The bodies are joined with a space, and the old title is replaced.
  step->notice_ = StepNotice{"Now.", {{"/a", "again"}, {"/b", "B"}}};
  auto out = f.run({step});
  ASSERT_TRUE(out && out->notice);
  EXPECT_EQ(*out->notice, Json::parse(R"({"title": "Test App tidied your files", "body": "Earlier. Now.",
      "folders": [{"path": "/a", "what": "A"}, {"path": "/b", "what": "B"}]})"));
  EXPECT_EQ(f.settings->at("/layoutNotice"), *out->notice);
  // Told is kept with the retry entry, so it lasts between runs while the file stays blocked.
  EXPECT_EQ(f.settings->at("/layoutRetry/0/told"), true);
  auto again = f.run({step});  // the retry: told already, so no notice
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(step->notices, 1);
  EXPECT_FALSE(again->notice.has_value());
}

TEST(Moves, AFailedFinishKeepsTheMovesMadeButReportsOnlyTheError) {
  Fixture f;
  f.dir.write("a", "x");
  auto step = std::make_shared<Step>(4, std::vector<PlannedMove>{f.move("a", "b")});
  step->finish_error = "the index couldn't be rewritten";
  auto out = f.run({step});
  ASSERT_TRUE(out.has_value());
  const auto& r = out->results.at(4);
  // The error stands in for the whole result: no moves are reported, and the single entry carries
  // no move. The file has still been moved and the journal still records it, as nothing is rolled
  // back.
  EXPECT_TRUE(r.moved.empty());
  ASSERT_EQ(r.not_moved.size(), 1u);
  EXPECT_FALSE(r.not_moved[0].move.has_value());
  EXPECT_EQ(r.not_moved[0].outcome, "the index couldn't be rewritten");
  EXPECT_TRUE(fs::exists(f.dir / "b"));
  ASSERT_TRUE(out->journal.has_value());
  EXPECT_EQ(Json::parse(*read_file_bytes(*out->journal))["moves"].size(), 1u);
  // The version rises even though finish failed. From here on it is the retry entry, not the
  // version, that brings the step back.
  EXPECT_EQ(f.settings->at("/layoutVersion"), 4);
  EXPECT_EQ(f.settings->at("/layoutRetry/0/n"), 4);
}

}  // namespace
}  // namespace wd
