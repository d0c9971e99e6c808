#include <gtest/gtest.h>
#include <glib.h>

#include <thread>

#include "wd-app/linux/ui_thread.h"
#include "wd-app/recording_host.h"
#include "wd-core/log.h"
#include "wd-core/testing/fake_system.h"

namespace wd {
namespace {

TEST(EvalScripts, ExpressionAndStatementForms) {
  EXPECT_EQ(eval_expression_script(7, "1 + 1"),
            "(async () => (1 + 1\n))().then((v) => __wd.answer(7, true, v === undefined ? null : v), (e) => "
            "__wd.answer(7, false, e instanceof Error ? e.name + ': ' + e.message + '\\n' + e.stack : String(e)))");
  EXPECT_EQ(eval_statement_script(7, "const a = 1; return a"),
            "(async () => {const a = 1; return a\n})().then((v) => __wd.answer(7, true, v === undefined ? null : v), "
            "(e) => __wd.answer(7, false, e instanceof Error ? e.name + ': ' + e.message + '\\n' + e.stack : String(e)))");
  EXPECT_EQ(first_characters("héllo", 2), "hé");
  EXPECT_EQ(first_characters("ab", 200), "ab");
}

// The eval protocol on the fake host: the page's answers come in through on_eval_answer.
class EvalProtocol : public ::testing::Test {
 protected:
  std::shared_ptr<Runtime> rt = Runtime::create({2, 1});
  RecordingHost host;

  Task<Result<Json>> start(std::string label, std::string script,
                           Runtime::Clock::duration limit = std::chrono::seconds(60),
                           Runtime::Clock::duration ready = std::chrono::seconds(30)) {
    return host.eval_in_window(*rt, std::move(label), std::move(script), limit, ready);
  }
  uint64_t last_eval_id() { return host.calls_of("run_script").back()["eval"].get<uint64_t>(); }
};

TEST_F(EvalProtocol, AnswersAndFailures) {
  EXPECT_EQ(block_on(start("main", "1")).error().message, "There's no window called main.");
  host.open_window("main", {});
  EXPECT_EQ(block_on(start("main", "1", std::chrono::seconds(1), std::chrono::milliseconds(60))).error().message,
            "main didn't load.");
  host.on_page_ready("main");

  struct Case {
    Json ok, value;
    Result<Json> want;
  } cases[] = {
      {true, {{"a", 1}}, Json{{"a", 1}}},
      {true, nullptr, Json(nullptr)},
      {false, "TypeError: x\n  at f", fail("TypeError: x\n  at f")},
      {1, "no", fail("no")},  // only the value true counts as ok
      {false, {{"x", 1}}, fail("it failed")},
      {nullptr, nullptr, fail("it failed")},
  };
  std::vector<uint64_t> ids;
  for (auto& c : cases) {
    auto task = start("main", "f()");
    uint64_t id = last_eval_id();
    ids.push_back(id);
    EXPECT_EQ(host.calls_of("run_script").back()["script"], eval_expression_script(id, "f()"));
    host.on_eval_answer(id, c.ok, c.value);
    host.on_eval_answer(id, true, 5);  // a second answer finds nobody
    Result<Json> got = block_on(std::move(task));
    ASSERT_EQ(bool(got), bool(c.want)) << c.value;
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message, c.want.error().message);
    }
  }
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));  // one new id per eval, from 1
}

TEST_F(EvalProtocol, NoAnswerNamesTheFirst200Characters) {
  host.open_window("main", {});
  host.on_page_ready("main");
  std::string script = "/*" + std::string(150, 'x') + "é" + std::string(200, 'y') + "*/";
  auto got = block_on(start("main", script, std::chrono::milliseconds(50)));
  EXPECT_EQ(got.error().message, "main didn't answer: " + first_characters(script, 200));
  EXPECT_EQ(first_characters(script, 200).size(), 201u);  // 200 characters, one of them two bytes
  host.on_eval_answer(last_eval_id(), true, 1);  // too late: dropped
}

// The self-test's edit keys on the fake host: the selection script's answer goes to the test
// clipboard, and paste inserts it back.
TEST(SelftestEditKeys, CutAndCopyKeepTheSelectionAndPasteInsertsIt) {
  RecordingHost host(true);
  host.open_window("main", {});
  auto clipboard = std::make_shared<FakeSystem>("/nonexistent-trash");
  auto answer_last = [&](Json value) {
    auto call = host.calls_of("run_script").back();
    host.on_eval_answer(call["eval"].get<uint64_t>(), true, value);
    return call["script"].get<std::string>();
  };

  auto copy = host.run_edit_command("main", EditKey::Copy, clipboard);
  std::string script = answer_last("world");
  EXPECT_NE(script.find("if (false && s) document.execCommand('delete')"), std::string::npos);
  block_on(std::move(copy));
  EXPECT_EQ(std::get<ClipboardText>(clipboard->clipboard()).text, "world");

  auto cut = host.run_edit_command("main", EditKey::Cut, clipboard);
  EXPECT_NE(answer_last("").find("if (true && s)"), std::string::npos);  // nothing selected: kept as it was
  block_on(std::move(cut));
  EXPECT_EQ(std::get<ClipboardText>(clipboard->clipboard()).text, "world");

  auto paste = host.run_edit_command("main", EditKey::Paste, clipboard);
  EXPECT_NE(answer_last(true).find(R"(document.execCommand('insertText', false, "world"))"), std::string::npos);
  block_on(std::move(paste));

  // Only plain text is pasted: hidden text and HTML insert nothing.
  auto paste_runs_a_script = [&] {
    const size_t before = host.calls_of("run_script").size();
    auto pasting = host.run_edit_command("main", EditKey::Paste, clipboard);
    const bool ran = host.calls_of("run_script").size() != before;
    if (ran) answer_last(true);
    block_on(std::move(pasting));
    return ran;
  };
  ASSERT_TRUE(clipboard->copy_hidden_text("secret"));
  EXPECT_FALSE(paste_runs_a_script());
  ASSERT_TRUE(clipboard->copy_html("bold", "<b>bold</b>"));
  EXPECT_FALSE(paste_runs_a_script());

  auto failing = host.run_edit_command("main", EditKey::Cut, clipboard);
  auto call = host.calls_of("run_script").back();
  host.on_eval_answer(call["eval"].get<uint64_t>(), false, "TypeError: y");
  block_on(std::move(failing));
  EXPECT_EQ(log_snapshot().back(), "[test] Cut in main: TypeError: y");
}

// The user-interface link: at once on its own thread, posted and waited for elsewhere, and the
// empty answer when the loop does not answer in time. A late answer lands nowhere.
TEST(UiThreadLink, RunsOnTheLoopWithinItsLimit) {
  UiThread unbound;
  EXPECT_EQ(unbound.run<int>([] { return 1; }, -1), -1);

  UiThread ui;
  ui.bind();
  std::thread::id me = std::this_thread::get_id();
  EXPECT_EQ(ui.run<int>([] { return 2; }, -1), 2);  // on the thread itself: no loop needed
  int ran = 0;
  ui.post([&] { ++ran; });
  EXPECT_EQ(ran, 1);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::thread::id> where;
  std::thread other([&] {
    where.push_back(std::this_thread::get_id());
    int v = ui.run<int>([&] { where.push_back(std::this_thread::get_id()); return 3; }, -1);
    EXPECT_EQ(v, 3);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) ui.post([&order, i] { order.push_back(i); });
    EXPECT_EQ(ui.run<size_t>([&] { return order.size(); }, 0), 5u);  // posted in order, before it
    ui.post([&] { g_usleep(400 * 1000); });  // the loop is busy
    EXPECT_EQ(ui.run<int>([] { return 4; }, -1, std::chrono::milliseconds(50)), -1);
    ui.post_queued([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  other.join();
  g_main_loop_unref(loop);
  ASSERT_EQ(where.size(), 2u);
  EXPECT_EQ(where[1], me);
  // The late query ran after its caller gave up; its answer went nowhere.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  // The loop has ended: nothing is posted and queries answer empty at once, also on the thread.
  ui.end();
  ran = 0;
  ui.post([&] { ++ran; });
  std::thread([&] { EXPECT_EQ(ui.run<int>([] { return 5; }, -1), -1); }).join();
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

}  // namespace
}  // namespace wd
