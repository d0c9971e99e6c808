#include "wd-core/no_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "wd-core/testing/temp_dir.h"

namespace {
namespace fs = std::filesystem;

int refuses_the_flag(const char*, const char*) { return EINVAL; }
int has_no_such_call(const char*, const char*) { return ENOSYS; }

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same outcomes on every kind of file system: the no-replace rename itself, one that
// refuses the flag (NFS, CIFS) and a kernel without the call.
TEST(MoveNoReplace, NeverReplacesAFileOrAFolder) {
  using Step = int (*)(const char*, const char*);
  for (Step step : {Step{wd::system_rename_no_replace}, Step{refuses_the_flag}, Step{has_no_such_call}}) {
    wd::rename_no_replace_step = step;
    wd::test::TempDir dir;
    const auto move = [&](const char* from, const char* to) {
      return wd::move_no_replace((dir.path() / from).c_str(), (dir.path() / to).c_str());
    };
    std::ofstream(dir.path() / "ours") << "ours";
    std::ofstream(dir.path() / "theirs") << "theirs";
    EXPECT_EQ(move("ours", "theirs"), EEXIST);
    EXPECT_EQ(read(dir.path() / "theirs"), "theirs");
    EXPECT_EQ(move("ours", "free"), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "ours"));
    EXPECT_EQ(read(dir.path() / "free"), "ours");
    EXPECT_EQ(move("gone", "x"), ENOENT);

    fs::create_directories(dir.path() / "project");
    std::ofstream(dir.path() / "project/project.json") << "{}";
    fs::create_directories(dir.path() / "full");
    std::ofstream(dir.path() / "full/keep") << "k";
    fs::create_directories(dir.path() / "empty");
    EXPECT_EQ(move("project", "full"), EEXIST);
    EXPECT_EQ(move("project", "empty"), EEXIST);  // even an empty folder is somebody's
    EXPECT_EQ(move("project", "theirs"), EEXIST);
    EXPECT_EQ(read(dir.path() / "full/keep"), "k");
    EXPECT_TRUE(fs::is_empty(dir.path() / "empty"));
    EXPECT_EQ(move("project", "renamed"), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "project"));
    EXPECT_EQ(read(dir.path() / "renamed/project.json"), "{}");
    // A folder can't go inside itself; the placeholder made for it goes again.
    EXPECT_NE(move("renamed", "renamed/inner"), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "renamed/inner"));
  }
  wd::rename_no_replace_step = wd::system_rename_no_replace;
}

}  // namespace
