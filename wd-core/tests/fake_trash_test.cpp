/*
 * Drives the fake trash into its two failures with real files in a temp folder: no number left for
 * a name, and a trash folder that can't be created. In both cases the file must stay where it was.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "wd-core/testing/fake_system.h"
#include "wd-core/testing/temp_dir.h"

namespace fs = std::filesystem;

// The fake trash takes 999 files of one name (name, name-2 ... name-999) and refuses the next,
// leaving it where it was.
TEST(FakeTrash, GivesUpAfterNineHundredNinetyNineOfOneName) {
  wd::test::TempDir dir;
  wd::FakeSystem sys(dir / "trash");
  fs::create_directories(dir / "trash");
  std::ofstream(dir / "trash" / "clip.mp4");
  // With the plain name this makes 998 files, leaving only -999 free.
  for (int n = 2; n <= 998; ++n) std::ofstream(dir / "trash" / ("clip.mp4-" + std::to_string(n)));
  std::ofstream(dir / "clip.mp4") << "last free";
  ASSERT_TRUE(sys.trash((dir / "clip.mp4").string()).ok());
  EXPECT_TRUE(fs::exists(dir / "trash" / "clip.mp4-999"));

  // The first clip.mp4 was moved away, so a new one is needed.
  std::ofstream(dir / "clip.mp4") << "one too many";
  EXPECT_EQ(sys.trash((dir / "clip.mp4").string()).error().message, "Too many files with the same name.");
  EXPECT_TRUE(fs::exists(dir / "clip.mp4"));
}

TEST(FakeTrash, AFolderThatCantBeMadeGivesTheSystemsText) {
  wd::test::TempDir dir;
  std::ofstream(dir / "not-a-folder");
  // The parent is a regular file, so creating the folder fails with ENOTDIR, which is 20 on Linux.
  wd::FakeSystem sys(dir / "not-a-folder" / "trash");
  std::ofstream(dir / "a.txt");
  auto r = sys.trash((dir / "a.txt").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
}
