#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "fenn-app/store/store.h"
#include "fenn-app/tests/temp_dir.h"

namespace fenn {
namespace {
namespace fs = std::filesystem;

Json document(const std::string& id, int fill) {
  Json doc = Json::object();
  doc["id"] = id;
  doc["format"] = {{"w", 1080}, {"h", 1920}};
  doc["media"] = Json::array();
  Json clips = Json::array();
  for (int i = 0; i < 3000; ++i) {
    Json clip = Json::object();
    clip["id"] = fmt::format("c{}-{}", fill, i);
    clip["start"] = i;
    clip["dur"] = fill;
    clips.push_back(std::move(clip));
  }
  doc["tracks"] = Json::array({{{"id", "t"}, {"clips", clips}}});
  return doc;
}

// A child saves the project in a loop, two documents by turns, and is killed at random moments;
// after every kill project.json is one of the two documents whole.
TEST(CrashWhileSaving, ProjectFileIsAlwaysOneWholeDocument) {
  testing::TempDir dir;
  const fs::path folder = dir / "20250101-0000 Crash";
  const Json a = document("p", 1), b = document("p", 2);
  ProjectStore store;
  store.projects = dir.path();
  ASSERT_TRUE(write_json_file(folder / "project.json", a).ok());

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> wait_us(0, 6000);
  int seen_a = 0, seen_b = 0;
  for (int round = 0; round < 200; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ProjectStore own;
      own.projects = store.projects;
      for (int i = 0;; ++i) {
        Json doc = i % 2 ? a : b;
        (void)write_project(own, folder, doc);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto read = repair_project(testing::read_file(folder / "project.json"));
    ASSERT_TRUE(read) << "round " << round;
    read->erase("edited");
    const bool is_a = *read == a, is_b = *read == b;
    ASSERT_TRUE(is_a || is_b) << "round " << round;
    seen_a += is_a;
    seen_b += is_b;
    if (auto bak = repair_project(testing::read_file(folder / "project.json.bak"))) {
      bak->erase("edited");
      ASSERT_TRUE(*bak == a || *bak == b) << "round " << round;
    }
  }
  EXPECT_GT(seen_a + seen_b, 0);
}

}  // namespace
}  // namespace fenn
