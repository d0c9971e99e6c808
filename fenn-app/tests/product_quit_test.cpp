// The quit confirmation on a clock the test moves, with the question's answers queued in the
// recording host and the page's save answered (or not) by the test.
#include <gtest/gtest.h>

#include "fenn-app/module/hooks.h"
#include "fenn-app/tests/product_support.h"
#include "wd-core/async/oneshot.h"
#include "wd-core/log.h"

namespace fenn::testing {
namespace {

using namespace std::chrono_literals;

// Sleeps end only when the test says the time has passed.
class FakeClock {
 public:
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds span) { return sleep(span); };
  }
  void pass_all() {
    std::vector<wd::OneShotSender<bool>> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(senders_);
    }
    for (auto& tx : due) tx.send(true);
  }
  std::vector<std::chrono::milliseconds> spans() const {
    std::lock_guard lock(mutex_);
    return spans_;
  }

 private:
  wd::Task<void> sleep(std::chrono::milliseconds span) {
    auto [tx, rx] = wd::make_oneshot<bool>();
    {
      std::lock_guard lock(mutex_);
      spans_.push_back(span);
      senders_.push_back(std::move(tx));
    }
    co_await rx;
  }
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> spans_;
  std::vector<wd::OneShotSender<bool>> senders_;
};

class ProductQuit : public ProductChannels {
 protected:
  wd::JoinHandle<bool> start_quit() { return wd::watch(confirm_quit(t_.ctx, clock_.sleeper())); }
  // The eval id of the last script sent to the main window (kSaveScript, or kQuitScript, which
  // saves unless the page exports), if one was sent.
  std::optional<uint64_t> sent(const char* script) const {
    std::optional<uint64_t> id;
    for (const Json& c : host_->calls_of("run_script"))
      if (c["label"] == "main" && c["script"] == script && c["eval"].is_number()) id = c["eval"].get<uint64_t>();
    return id;
  }
  std::optional<uint64_t> save_sent() const {
    if (auto id = sent(kSaveScript)) return id;
    return sent(kQuitScript);
  }
  static bool settled(wd::JoinHandle<bool>& quit) {
    return quit.block_until(std::chrono::steady_clock::now() + 10s);
  }
  static bool logged(const std::string& line) {
    for (const std::string& l : wd::log_snapshot())
      if (l == line) return true;
    return false;
  }
  FakeClock clock_;
};

TEST_F(ProductQuit, NoExportSavesThePageAndGoesOn) {
  auto quit = start_quit();
  EXPECT_TRUE(host_->calls_of("ask").empty());
  auto id = save_sent();
  ASSERT_TRUE(id);
  EXPECT_EQ(clock_.spans(), std::vector<std::chrono::milliseconds>{3000ms});
  EXPECT_FALSE(quit.finished());
  host_->on_eval_answer(*id, true, Json{{"saved", true}});
  ASSERT_TRUE(settled(quit));
  EXPECT_TRUE(quit.take());
}

TEST_F(ProductQuit, WhileExportingTheQuestionDecides) {
  t_.ctx->status->set("exporting", true);
  host_->question_answers = {0};
  auto kept = start_quit();
  ASSERT_TRUE(settled(kept));
  EXPECT_FALSE(kept.take());
  // Closed without a button: the recording host answers the escape, 0.
  auto closed = start_quit();
  ASSERT_TRUE(settled(closed));
  EXPECT_FALSE(closed.take());
  EXPECT_FALSE(save_sent());
  const std::vector<Json> asked = host_->calls_of("ask");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["label"], "main");
  EXPECT_EQ(asked[0]["message"], "A video is still being exported.");
  const wd::Question q = quit_question();
  EXPECT_EQ(q.detail, "If you quit now, the export stops and the unfinished file is deleted.");
  EXPECT_EQ(q.buttons, (std::vector<std::string>{"Keep exporting", "Stop it and quit"}));
  EXPECT_EQ(q.escape, std::optional<size_t>(0));

  host_->question_answers = {1};
  auto stopping = start_quit();
  auto id = save_sent();
  ASSERT_TRUE(id);
  host_->on_eval_answer(*id, true, nullptr);
  ASSERT_TRUE(settled(stopping));
  EXPECT_TRUE(stopping.take());
}

// The question follows the export: one that ends while it is open leaves nothing to keep or
// lose, and the quit goes on; one still running when it is answered keeps the answer's word.
TEST_F(ProductQuit, AnExportThatEndsWhileAskedLetsTheQuitGoOn) {
  host_->hold_questions = true;
  t_.ctx->status->set("exporting", true);
  auto quit = start_quit();
  EXPECT_EQ(host_->calls_of("ask").size(), 1u);
  EXPECT_FALSE(save_sent());
  EXPECT_FALSE(quit.finished());
  t_.ctx->status->set("exporting", false);
  auto id = save_sent();
  ASSERT_TRUE(id);
  host_->on_eval_answer(*id, true, true);
  ASSERT_TRUE(settled(quit));
  EXPECT_TRUE(quit.take());
  EXPECT_TRUE(logged("[quit] the export ended while its question was open"));
  host_->answer_held(0);  // the box answered late changes nothing

  t_.ctx->status->set("exporting", true);
  auto kept = start_quit();
  host_->answer_held(0);
  ASSERT_TRUE(settled(kept));
  EXPECT_FALSE(kept.take());
  t_.ctx->status->set("exporting", false);  // the export's end after the answer changes nothing
}

// Pressed Export, the page draws the texts and grades before the part hears of the export: the page
// says it exports, and the question decides as for a running one.
TEST_F(ProductQuit, AnExportThePageHasAskedForIsAskedAbout) {
  host_->question_answers = {0};
  auto kept = start_quit();
  auto id = sent(kQuitScript);
  ASSERT_TRUE(id);
  EXPECT_FALSE(sent(kSaveScript));
  host_->on_eval_answer(*id, true, "exporting");
  ASSERT_TRUE(settled(kept));
  EXPECT_FALSE(kept.take());
  std::vector<Json> asked = host_->calls_of("ask");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["message"], "A video is still being exported.");
  EXPECT_FALSE(sent(kSaveScript));

  // "Stop it and quit": the page saves, then the quit goes on.
  host_->clear_calls();
  host_->question_answers = {1};
  auto stopping = start_quit();
  id = sent(kQuitScript);
  ASSERT_TRUE(id);
  host_->on_eval_answer(*id, true, "exporting");
  auto save = sent(kSaveScript);
  ASSERT_TRUE(save);
  EXPECT_FALSE(stopping.finished());
  host_->on_eval_answer(*save, true, true);
  ASSERT_TRUE(settled(stopping));
  EXPECT_TRUE(stopping.take());
  EXPECT_EQ(host_->calls_of("ask").size(), 1u);
}

// While the question is open the part's export begins and ends: nothing is left to lose.
TEST_F(ProductQuit, AnAskedForExportThatBeginsAndEndsWhileAskedLetsTheQuitGoOn) {
  host_->hold_questions = true;
  auto quit = start_quit();
  auto id = sent(kQuitScript);
  ASSERT_TRUE(id);
  host_->on_eval_answer(*id, true, "exporting");
  EXPECT_EQ(host_->calls_of("ask").size(), 1u);
  EXPECT_FALSE(quit.finished());
  t_.ctx->status->set("exporting", true);
  EXPECT_FALSE(sent(kSaveScript));
  t_.ctx->status->set("exporting", false);
  auto save = sent(kSaveScript);
  ASSERT_TRUE(save);
  host_->on_eval_answer(*save, true, true);
  ASSERT_TRUE(settled(quit));
  EXPECT_TRUE(quit.take());
  EXPECT_TRUE(logged("[quit] the export ended while its question was open"));
  host_->answer_held(0);
}

TEST_F(ProductQuit, APageThatNeverAnswersHoldsTheQuitThreeSeconds) {
  auto quit = start_quit();
  ASSERT_TRUE(save_sent());
  EXPECT_FALSE(quit.finished());
  clock_.pass_all();
  ASSERT_TRUE(settled(quit));
  EXPECT_TRUE(quit.take());
  EXPECT_TRUE(logged("[quit] the page took too long to save"));
  // An answer that comes after the wait changes nothing.
  host_->on_eval_answer(*save_sent(), true, nullptr);
}

TEST_F(ProductQuit, AFailedSaveIsLoggedAndTheQuitGoesOn) {
  auto quit = start_quit();
  auto id = save_sent();
  ASSERT_TRUE(id);
  host_->on_eval_answer(*id, false, "TypeError: saveNow is not a function");
  ASSERT_TRUE(settled(quit));
  EXPECT_TRUE(quit.take());
  EXPECT_TRUE(logged("[quit] the page couldn't save: TypeError: saveNow is not a function"));
  clock_.pass_all();  // the wait ends later without a second word
}

// The page answers false when the disk refused the project: the unsaved question decides.
TEST_F(ProductQuit, ChangesThatCouldNotBeWrittenAreAskedAbout) {
  host_->question_answers = {0};
  auto kept = start_quit();
  auto id = save_sent();
  ASSERT_TRUE(id);
  host_->on_eval_answer(*id, true, false);
  ASSERT_TRUE(settled(kept));
  EXPECT_FALSE(kept.take());
  std::vector<Json> asked = host_->calls_of("ask");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["label"], "main");
  EXPECT_EQ(asked[0]["message"], "Your latest changes couldn't be saved.");
  const wd::Question q = unsaved_question();
  EXPECT_EQ(q.detail, "Ostra Fenn can't write them in the project's folder. If you quit now, they are lost.");
  EXPECT_EQ(q.buttons, (std::vector<std::string>{"Keep the window open", "Quit anyway"}));
  EXPECT_EQ(q.escape, std::optional<size_t>(0));
  EXPECT_TRUE(logged("[quit] the project isn't saved"));

  // "Quit anyway"; and a saved project (true, or an older page's null) asks nothing.
  host_->question_answers = {1};
  for (const Json& answer : {Json(false), Json(true), Json(nullptr)}) {
    host_->clear_calls();
    auto quit = start_quit();
    auto sent = save_sent();
    ASSERT_TRUE(sent);
    host_->on_eval_answer(*sent, true, answer);
    ASSERT_TRUE(settled(quit));
    EXPECT_TRUE(quit.take()) << answer.dump();
    EXPECT_EQ(host_->calls_of("ask").size(), answer == Json(false) ? 1u : 0u) << answer.dump();
  }

  // While exporting, "Stop it and quit" and then a refused save: both are asked, the second decides.
  t_.ctx->status->set("exporting", true);
  host_->question_answers = {1, 0};
  host_->clear_calls();
  auto stay = start_quit();
  auto sent = save_sent();
  ASSERT_TRUE(sent);
  host_->on_eval_answer(*sent, true, false);
  ASSERT_TRUE(settled(stay));
  EXPECT_FALSE(stay.take());
  asked = host_->calls_of("ask");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["message"], "A video is still being exported.");
  EXPECT_EQ(asked[1]["message"], "Your latest changes couldn't be saved.");
}

TEST_F(ProductQuit, AClosedMainWindowIsNotAskedToSave) {
  host_->close_window("main");
  auto quit = start_quit();
  ASSERT_TRUE(settled(quit));
  EXPECT_TRUE(quit.take());
  EXPECT_FALSE(save_sent());
  EXPECT_TRUE(clock_.spans().empty());
}

}  // namespace
}  // namespace fenn::testing
