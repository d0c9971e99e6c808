#include "wd-app/single_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "wd-app/hand_off.h"
#include "wd-core/log.h"
#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

namespace fs = std::filesystem;

// Each claim opens the lock file anew, so a second claim in this process meets the first one's
// lock as another process would.
TEST(SingleCopy, ALaterLaunchHandsItsPathsOverAndWakesTheFirst) {
  test::TempDir dir("single");
  AppInfo info = AppInfo::for_tests();
  Folders folders = Folders::selftest_layout(dir / "base", info);
  fs::create_directories(folders.user_data);
  auto first = claim_single_instance(folders, false, {});
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<FirstCopy>(*first));
  auto wake = std::get<FirstCopy>(*first).wake;

  auto hidden = claim_single_instance(folders, true, {"/v/hidden.mp4"});
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(std::holds_alternative<EndQuietly>(*hidden));
  EXPECT_TRUE(read_hand_off_files(hand_off_folder(folders)).empty());

  auto second = claim_single_instance(folders, false, {"/v/a.mp4", "/v/b.mp4"});
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(std::holds_alternative<EndQuietly>(*second));
  EXPECT_TRUE(wake->wait());
  EXPECT_EQ(read_hand_off_files(hand_off_folder(folders)), (std::vector<std::string>{"/v/a.mp4", "/v/b.mp4"}));

  // Another self-test folder is another copy.
  Folders elsewhere = Folders::selftest_layout(dir / "other", info);
  fs::create_directories(elsewhere.user_data);
  EXPECT_NE(single_instance_base(elsewhere, info), single_instance_base(folders, info));
  auto other = claim_single_instance(elsewhere, false, {});
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(std::holds_alternative<FirstCopy>(*other));
}

// A launch from the desktop and one from a shell may see different runtime folders (or none):
// they share one data folder, so the second is still a second copy and still wakes the first.
TEST(SingleCopy, ALaunchWithAnotherRuntimeFolderIsStillASecondCopy) {
  test::TempDir dir("single");
  AppInfo info = AppInfo::for_tests();
  Folders folders = Folders::selftest_layout(dir / "base", info);
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  auto runtime_dir = [&](const std::string& name) {
    fs::path p = dir / name;
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  ::setenv("XDG_RUNTIME_DIR", runtime_dir("desktop").c_str(), 1);
  auto first = claim_single_instance(folders, false, {});
  ::setenv("XDG_RUNTIME_DIR", runtime_dir("shell").c_str(), 1);
  auto second = claim_single_instance(folders, false, {"/v/a.mp4"});
  ::unsetenv("XDG_RUNTIME_DIR");
  auto third = claim_single_instance(folders, false, {"/v/b.mp4"});
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);

  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<FirstCopy>(*first));
  ASSERT_TRUE(second.ok()) << second.error().message;
  ASSERT_TRUE(std::holds_alternative<EndQuietly>(*second));
  ASSERT_TRUE(third.ok()) << third.error().message;
  ASSERT_TRUE(std::holds_alternative<EndQuietly>(*third));
  auto wake = std::get<FirstCopy>(*first).wake;
  EXPECT_TRUE(wake->wait());
  EXPECT_TRUE(wake->wait());
  EXPECT_EQ(read_hand_off_files(hand_off_folder(folders)), (std::vector<std::string>{"/v/a.mp4", "/v/b.mp4"}));
}

// A launch that finds the running copy quitting waits for it; when it doesn't end in time the
// launch says so and leaves its files as a hand-off file for the next start, and with no files
// it ends quietly, as nothing is lost. The wait is the test's: 200 ms here.
TEST(SingleCopy, ALaunchThatGivesUpOnAQuittingCopyLeavesItsFilesForTheNextStart) {
  test::TempDir dir("single");
  AppInfo info = AppInfo::for_tests();
  Folders folders = Folders::selftest_layout(dir / "base", info);
  fs::create_directories(folders.user_data);
  auto first = claim_single_instance(folders, false, {});
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<FirstCopy>(*first));
  std::ofstream(folders.user_data / (single_instance_base(folders, current_app_info()) + ".leaving"));

  auto gave_up = claim_single_instance(folders, false, {"/v/a.mp4", "/v/b b.mp4"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(gave_up.ok());
  EXPECT_EQ(gave_up.error().message,
            current_app_info().display_name +
                " is still closing. Open it again in a moment, and the files you chose will open with it.");
  EXPECT_EQ(log_snapshot().back(), "[app] the copy that is quitting didn't end within 0.2 s: 2 files wait for the next start");
  EXPECT_EQ(read_hand_off_files(hand_off_folder(folders)), (std::vector<std::string>{"/v/a.mp4", "/v/b b.mp4"}));

  auto empty = claim_single_instance(folders, false, {}, std::chrono::milliseconds(0));
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_TRUE(std::holds_alternative<EndQuietly>(*empty));
  EXPECT_EQ(log_snapshot().back(), "[app] the copy that is quitting didn't end within 0 s: nothing to open");
  EXPECT_TRUE(read_hand_off_files(hand_off_folder(folders)).empty());
}

// Data folders deep enough that the socket's path is past what a socket address holds.
TEST(SingleCopy, AFolderPastTheSocketNameLimitStillHasOneCopy) {
  test::TempDir dir("single");
  AppInfo info = AppInfo::for_tests();
  Folders folders = Folders::selftest_layout(dir / std::string(120, 'd'), info);
  fs::create_directories(folders.user_data);
  auto first = claim_single_instance(folders, false, {});
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<FirstCopy>(*first));
  auto second = claim_single_instance(folders, false, {"/v/a.mp4"});
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<EndQuietly>(*second));
  EXPECT_TRUE(std::get<FirstCopy>(*first).wake->wait());
}

}  // namespace
}  // namespace wd
