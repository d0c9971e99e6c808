#include <gtest/gtest.h>

#include <cstdlib>

#include "fenn-app/linux/trash.h"
#include "fenn-app/tests/temp_dir.h"

namespace fenn {
namespace {
namespace fs = std::filesystem;

// The desktop trash for real, in a HOME and XDG_DATA_HOME of the test's own on the same disk as
// the folder (GIO refuses to trash on tmpfs and across file systems).
TEST(GioTrash, MovesAFolderWithEverythingInIt) {
  testing::TempDir dir;
  struct Restore {
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ~Restore() {
      ::setenv("HOME", home.c_str(), 1);
      if (data.empty()) ::unsetenv("XDG_DATA_HOME");
      else ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
  } restore;
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
  fs::create_directories(dir / "home/.local/share");
  const fs::path project = dir / "home/Projects/20250101-0000 Trip";
  testing::write_file(project / "project.json", "{}");
  testing::write_file(project / "cover.jpg", "c");
  auto failed = trash_with_gio(project);
  ASSERT_FALSE(failed) << *failed;
  EXPECT_FALSE(fs::exists(project));
  EXPECT_TRUE(fs::exists(dir / "home/.local/share/Trash/files/20250101-0000 Trip/cover.jpg"));
  EXPECT_EQ(trash_with_gio(project), "20250101-0000 Trip isn't there any more.");
}

}  // namespace
}  // namespace fenn
