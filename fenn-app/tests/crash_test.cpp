#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <new>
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
// after every kill project.json is one of the two documents whole. The child counts the writes
// it starts and ends in memory it shares with the test, so the test knows which kills landed in
// the middle of a write: those are the ones that prove anything, and some must have landed.
TEST(CrashWhileSaving, ProjectFileIsAlwaysOneWholeDocument) {
  testing::TempDir dir;
  const fs::path folder = dir / "20250101-0000 Crash";
  const Json a = document("p", 1), b = document("p", 2);
  ProjectStore store;
  store.projects = dir.path();
  ASSERT_TRUE(write_json_file(folder / "project.json", a).ok());

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> wait_us(0, 6000);
  struct Progress {
    std::atomic<std::uint64_t> started{0}, ended{0};
  };
  void* shared = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* progress = new (shared) Progress;
  int mid_write = 0;
  for (int round = 0; round < 200; ++round) {
    progress->started = 0;
    progress->ended = 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ProjectStore own;
      own.projects = store.projects;
      for (int i = 0;; ++i) {
        Json doc = i % 2 ? a : b;
        progress->started.fetch_add(1);
        (void)write_project(own, folder, doc);
        progress->ended.fetch_add(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    mid_write += progress->started.load() != progress->ended.load();
    auto read = repair_project(testing::read_file(folder / "project.json"));
    ASSERT_TRUE(read) << "round " << round;
    read->erase("edited");
    const bool is_a = *read == a, is_b = *read == b;
    ASSERT_TRUE(is_a || is_b) << "round " << round;
    if (auto bak = repair_project(testing::read_file(folder / "project.json.bak"))) {
      bak->erase("edited");
      ASSERT_TRUE(*bak == a || *bak == b) << "round " << round;
    }
  }
  ::munmap(shared, sizeof(Progress));
  EXPECT_GT(mid_write, 0) << "no kill landed while a write was under way";
  std::printf("%d of 200 kills landed while a write was under way\n", mid_write);
}

}  // namespace
}  // namespace fenn
