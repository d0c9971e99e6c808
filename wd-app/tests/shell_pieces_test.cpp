// The start-up's small pieces: the command line, hand-off files, opened-file delivery, the
// question box's answer and tray words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "wd-app/app.h"
#include "wd-app/command_line.h"
#include "wd-app/hand_off.h"
#include "wd-app/question_box.h"
#include "wd-app/recording_host.h"
#include "wd-app/single_copy.h"
#include "wd-app/tray_events.h"
#include "wd-core/async/join.h"
#include "wd-core/fs.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-core/testing/test_ctx.h"

namespace wd {
namespace {

namespace fs = std::filesystem;

// The product's files-opened hook is installed once per process: every test here shares it.
std::vector<std::vector<std::string>>& hook_calls() {
  static std::vector<std::vector<std::string>> calls;
  return calls;
}
// The files hook and the run callback both write here, which makes their order visible. Like the
// hook's calls it lasts for the whole process, so a test clears it before counting.
std::vector<std::string>& start_steps() {
  static std::vector<std::string> steps;
  return steps;
}
void install_recording_hook() {
  // The hook captures nothing and reaches its lists through functions, so it stays valid after the
  // test that installed it has ended.
  install_open_file_hook([](const std::shared_ptr<Ctx>&, std::vector<std::string> p) {
    hook_calls().push_back(std::move(p));
    start_steps().push_back("files");
  });
}

TEST(CommandLine, HiddenOnlyWhenWrittenExactly) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"prog", "--hidden"}, true},  {{"prog", "a", "--hidden", "b"}, true}, {{"--hidden"}, true},
      {{"prog", "--Hidden"}, false}, {{"prog", "-hidden"}, false},          {{"prog", "--hidden="}, false},
      {{"prog"}, false}};
  // Naming the failing case by its last argument needs at least one argument in each list.
  for (const auto& [args, hidden] : cases) EXPECT_EQ(has_hidden_flag(args), hidden) << args.back();
}

TEST(CommandLine, StartPathsAreExistingEntriesMadeAbsoluteHere) {
  test::TempDir dir("args");
  dir.write("a.txt", "x");
  dir.write("sub/b.txt", "x");
  fs::path before = fs::current_path();
  // Relative paths resolve against the working directory, which belongs to the whole process: it
  // is put back before the check so later tests aren't affected.
  fs::current_path(dir.path());
  // The repeated a.txt comes back once, a folder counts as well as a file, and the order given is
  // kept. Nothing called "-x", "--hidden" or "missing.mp4" exists here, so those drop out.
  auto paths = start_paths({"a.txt", "a.txt", "-x", "missing.mp4", "sub", "--hidden", "sub/b.txt"});
  fs::current_path(before);
  EXPECT_EQ(paths, (std::vector<std::string>{dir.file("a.txt"), dir.file("sub"), dir.file("sub/b.txt")}));
}

TEST(HandOff, FilesAreReadInNameOrderAndDeleted) {
  test::TempDir dir("opening");
  fs::path folder = dir / "opening";
  hand_off_to_running_copy(folder, {"/v/first.mp4", "/v/caf\xC3\xA9 \"2\".mp4"});
  hand_off_to_running_copy(folder, {});  // nothing to pass: no file
  hand_off_to_running_copy(folder, {"/v/bad\xFF.mp4"});
  size_t written = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  // Three calls but two files, as the empty list writes none.
  EXPECT_EQ(written, 2u);
  // These names sort ahead of the files written above, so zero.mp4 comes first in the result. A
  // list holding a number and a list with text after it yield no paths; white space around a list
  // is accepted.
  dir.write("opening/0-1.json", "[1]");
  dir.write("opening/0-2.json", "  [\"/v/zero.mp4\"]\n");
  dir.write("opening/0-3.json", "[\"/v/x\"] trailing");
  // A launch still writing keeps its ".part"; one left by a launch that is gone is removed (no
  // process has an id past the kernel's largest).
  const std::string writing = "9-" + std::to_string(::getpid()) + ".part";
  dir.write("opening/" + writing, "[\"/v/half\"]");
  dir.write("opening/8-2147483647.part", "[\"/v/killed\"]");
  // A name with nothing before the extension is neither read nor deleted.
  dir.write("opening/.json", "[\"/v/no-stem\"]");
  auto paths = read_hand_off_files(folder);
  // The byte FF isn't valid UTF-8 and comes back as the replacement character, EF BF BD. The
  // accented letter and the quotes survive unchanged.
  EXPECT_EQ(paths, (std::vector<std::string>{"/v/zero.mp4", "/v/first.mp4", "/v/caf\xC3\xA9 \"2\".mp4",
                                             "/v/bad\xEF\xBF\xBD.mp4"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  // The files with unusable content are gone too: a bad file is dropped once, not met again at
  // each read.
  EXPECT_EQ(left, (std::vector<std::string>{".json", writing}));
  EXPECT_TRUE(read_hand_off_files(dir / "never-made").empty());
}

// The paths say what the person opens: other users can't list the folder or read a file, even
// when the folder was made open by an earlier version and whatever the umask.
TEST(HandOff, TheFolderAndFilesAreThisUsersAlone) {
  test::TempDir dir("opening");
  fs::path folder = dir / "opening";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // With no umask to narrow them, the modes checked below must come from the hand-off code itself.
  // The umask is process-wide, so it is restored straight after the call.
  mode_t before = ::umask(0);
  hand_off_to_running_copy(folder, {"/v/private.mp4"});
  ::umask(before);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(files, 1u);
}

TEST(HandOff, TheTextIsCompactJson) {
  // Backslash and newline come out escaped, the space inside a path stays, and no space follows a
  // comma.
  EXPECT_EQ(hand_off_text({"/a b", "c\\d", "\n"}), R"(["/a b","c\\d","\n"])");
}

TEST(OpenedFiles, PendingPathsFollowTheStartUpPathsThenGoStraightToTheHook) {
  test::TempDir dir("opened");
  auto t = make_test_ctx(dir.path());
  auto host = std::make_shared<RecordingHost>();
  t.ctx->set_host(host);
  install_recording_hook();
  auto& calls = hook_calls();
  calls.clear();
  std::string file = dir.write("start.mp4", "x");
  set_command_line({"prog", "--hidden", file, "/no/such.mp4"});
  show_main_flag().store(false);
  // Arrives before the start-up files are delivered, so it is held: the hook must not have been
  // called yet.
  deliver_opened_files({"/early/one.mp4"});
  deliver_opened_files({});
  EXPECT_TRUE(calls.empty());
  // Makes the first "open_window" record; the one at index 1 below then comes from the delivery.
  host->open_window("main", {});
  deliver_start_files(t.ctx);
  ASSERT_EQ(calls.size(), 1u);
  // One call carries both: the command line's path first, then the held one. The path that doesn't
  // exist is left out.
  EXPECT_EQ(calls[0], (std::vector<std::string>{file, "/early/one.mp4"}));
  // Having files to open turns the flag on and shows the window with focus, even though "--hidden"
  // was given.
  EXPECT_TRUE(show_main_flag().load());
  auto opens = host->calls_of("open_window");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[1]["show"], static_cast<int>(ShowMode::WithFocus));
  deliver_opened_files({"/later.mp4"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], std::vector<std::string>{"/later.mp4"});
  // The command line is shared by the process, so it is emptied for the next test.
  set_command_line({});
}

// Hand-off files a launch left when it gave up waiting for a quitting copy: the next first
// copy's listener hands them on before it waits for anyone.
TEST(OpenedFiles, TheListenerFirstHandsOnFilesLeftInTheHandOffFolder) {
  test::TempDir dir("left");
  auto t = make_test_ctx(dir.path());
  t.ctx->set_host(std::make_shared<RecordingHost>());
  install_recording_hook();
  auto& calls = hook_calls();
  set_command_line({"prog"});
  // Gets the start-up delivery over with, so that later paths go straight to the hook; the clear
  // then leaves only the listener's calls to count.
  deliver_start_files(t.ctx);
  calls.clear();
  const fs::path folder = dir / "opening";
  hand_off_to_running_copy(folder, {"/v/left.mp4", "/v/also.mp4"});
  // A socket that can't be waited on: the listener ends right after the left-over files.
  listen_for_second_copy(folder, std::make_shared<WakeSocket>(-1), t.ctx);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"/v/left.mp4", "/v/also.mp4"}));
  // The listener consumed the file, so the same paths can't be opened a second time.
  EXPECT_TRUE(read_hand_off_files(folder).empty());
  set_command_line({});
}

TEST(OpenedFiles, StartUpFilesReachTheProductBeforeTheSelfTestRunStarts) {
  test::TempDir dir("start");
  auto t = make_test_ctx(dir.path());
  t.ctx->set_host(std::make_shared<RecordingHost>(true));
  install_recording_hook();
  start_steps().clear();
  std::string file = dir.write("start.mp4", "x");
  set_command_line({"prog", file});
  show_main_flag().store(true);
  block_on(start_parts(t.ctx, [](std::shared_ptr<Ctx>, std::shared_ptr<Host>) { start_steps().push_back("run"); }));
  // Both entries are present once start_parts has finished, and "files" must come first.
  EXPECT_EQ(start_steps(), (std::vector<std::string>{"files", "run"}));
  set_command_line({});
}

// Responses count buttons from 100, so 101 is index 1. Anything that isn't a button, such as none,
// -4 or 102 with two buttons, gives the escape index if that is in range and otherwise the last
// button. With two buttons and escape 5 the answer is 1; with no buttons it is 0.
TEST(QuestionBox, AnswerWhenPressedOrDismissed) {
  struct Case {
    std::optional<int> response;
    size_t buttons;
    std::optional<size_t> escape;
    size_t want;
  } cases[] = {
      {std::nullopt, 2, 0, 0},  // Escape with escape 0
      {std::nullopt, 2, std::nullopt, 1},
      {101, 2, 0, 1},           // the second button
      {100, 2, std::nullopt, 0},
      {std::nullopt, 0, std::nullopt, 0},
      {100, 0, std::nullopt, 0},
      {std::nullopt, 2, 5, 1},  // out of range: the last
      {-4, 3, 1, 1},            // the window's close button
      {102, 2, std::nullopt, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(question_answer(c.response, c.buttons, c.escape), c.want)
        << c.response.value_or(-1) << " " << c.buttons << " " << (c.escape ? int(*c.escape) : -1);
}

TEST(Tray, OnlyAReleasedSingleClickCounts) {
  EXPECT_EQ(tray_word(TrayButton::left, TrayAction::release), "click");
  EXPECT_EQ(tray_word(TrayButton::right, TrayAction::release), "menu");
  // The middle button has no word at all, even on release.
  EXPECT_FALSE(tray_word(TrayButton::middle, TrayAction::release));
  for (auto a : {TrayAction::press, TrayAction::double_click, TrayAction::enter, TrayAction::move, TrayAction::leave})
    EXPECT_FALSE(tray_word(TrayButton::left, a));

  test::TempDir dir("tray");
  auto t = make_test_ctx(dir.path());
  auto host = std::make_shared<RecordingHost>();
  t.ctx->set_host(host);
  std::vector<Json> heard;
  auto l = t.ctx->events->listen("@tray", [&](const std::vector<Json>& args) { heard.push_back(args.at(0)); });
  on_tray_event(t.ctx, std::nullopt, TrayButton::left, TrayAction::release);
  // Adds no event, so a double click isn't heard as a further "click".
  on_tray_event(t.ctx, std::nullopt, TrayButton::left, TrayAction::double_click);
  on_tray_event(t.ctx, std::nullopt, TrayButton::right, TrayAction::release);
  EXPECT_EQ(heard, (std::vector<Json>{"click", "menu"}));
  // A right click is only announced as "menu"; the event code doesn't ask the host for a menu
  // itself.
  EXPECT_TRUE(host->calls_of("tray_menu").empty());
}

}  // namespace
}  // namespace wd
