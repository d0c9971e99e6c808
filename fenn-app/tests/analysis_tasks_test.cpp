// The analysis tasks: argument reading, the added-files gate and the caches around the engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fenn-app/analysis_tasks.h"
#include "fenn-app/files/caches.h"
#include "fenn-app/tests/temp_dir.h"

namespace fenn {
namespace {

namespace fs = std::filesystem;

TEST(AnalysisArgs, DefaultsClampsAndTheFirst400Numbers) {
  Json times = Json::array();
  for (int i = 0; i < 401; ++i) times.push_back(i);
  EXPECT_EQ(read_frames_args(Json{{"path", "/a"}, {"times", times}}).times.size(), 400u);
  const FramesArgs mixed = read_frames_args(Json{{"times", Json::array({1, "x", -3, 2})}, {"height", 64.9}});
  EXPECT_EQ(mixed.times, (std::vector<double>{1, 0, 2}));
  EXPECT_EQ(mixed.height, 64);
  EXPECT_EQ(mixed.path, "");
  struct Case {
    Json height;
    int expected;
  };
  for (const Case& c : {Case{8, 16}, Case{5000, 1080}, Case{"tall", 64}, Case{nullptr, 64}}) {
    EXPECT_EQ(read_frames_args(Json{{"height", c.height}}).height, c.expected) << c.height.dump();
  }
  EXPECT_EQ(read_frames_args(Json::array()).height, 64);
  EXPECT_EQ(read_wave_args(Json{{"perSec", 0}}).per_sec, 1);
  EXPECT_EQ(read_wave_args(Json{{"perSec", 1000}}).per_sec, 400);
  EXPECT_EQ(read_wave_args(Json::object()).per_sec, 50);
}

TEST(AnalysisArgs, Replies) {
  EXPECT_EQ(beats_reply(BeatsResult{{}, std::nan("")}).dump(), R"({"bpm":null,"beats":[]})");
  EXPECT_EQ(silences_reply({{2.1, 2.9}}).dump(), R"({"spans":[[2.1,2.9]]})");
}

class AnalysisTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    video_ = dir_ / "clip.mp4";
    sound_ = dir_ / "tone.wav";
    ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i testsrc=size=160x90:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p " +
                           video_.string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 " + sound_.string() +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    shared_.added.add(video_);
    shared_.added.add(sound_);
  }

  fenn::testing::TempDir dir_;
  FennShared shared_{dir_ / "cache"};
  StopFlag stop_;
  fs::path video_, sound_;
};

TEST_F(AnalysisTasks, FramesAreCachedAndAFullyCachedRequestOpensNoMedia) {
  auto first = frames_task({video_.string(), {0.5, 1.0, 9.0}, 32}, shared_, stop_);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_EQ(first->size(), 3u);
  ASSERT_TRUE((*first)[0] && (*first)[1]);
  EXPECT_EQ((*first)[0]->rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_FALSE((*first)[2]);  // past the end: nothing, and nothing cached

  // Spoil the file's contents but keep its size and time: the cache still answers.
  struct stat before {};
  ASSERT_EQ(::stat(video_.c_str(), &before), 0);
  const auto size = fs::file_size(video_);
  { std::ofstream(video_, std::ios::binary | std::ios::trunc) << std::string(size, '\0'); }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, video_.c_str(), times, 0), 0);
  auto again = frames_task({video_.string(), {0.5, 1.0}, 32}, shared_, stop_);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, (std::vector<std::optional<std::string>>{(*first)[0], (*first)[1]}));
  auto key = media_cache_key(*canonical_path(video_));
  ASSERT_TRUE(key);
  EXPECT_FALSE(fs::exists(frames_cache_file(shared_.cache_base, *key, 32, 9.0)));
}

TEST_F(AnalysisTasks, GateAndSoundFiles) {
  const fs::path stranger = dir_ / "other.mp4";
  fs::copy_file(video_, stranger);
  auto refused = frames_task({stranger.string(), {}, 64}, shared_, stop_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "other.mp4 isn't in this project.");
  auto refused_wave = wave_task({stranger.string(), 50}, shared_, stop_);
  ASSERT_FALSE(refused_wave.ok());

  auto empty = frames_task({video_.string(), {}, 64}, shared_, stop_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto sound_frames = frames_task({sound_.string(), {0, 0.5}, 64}, shared_, stop_);
  ASSERT_TRUE(sound_frames.ok()) << sound_frames.error().message;
  EXPECT_FALSE((*sound_frames)[0] || (*sound_frames)[1]);

  auto wave = wave_task({sound_.string(), 50}, shared_, stop_);
  ASSERT_TRUE(wave.ok()) << wave.error().message;
  EXPECT_EQ(wave->peaks.size(), 68u);  // 50 bytes as Base64
  auto key = media_cache_key(*canonical_path(sound_));
  EXPECT_TRUE(fs::exists(wave_cache_file(shared_.cache_base, *key, 50)));

  fs::remove(video_);
  auto gone = wave_task({video_.string(), 50}, shared_, stop_);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "clip.mp4 is not where it was. Find it again, or take it out of the project.");

  stop_.set();
  auto stopped = silences_task(sound_.string(), shared_, stop_);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, "Stopped.");
}

}  // namespace
}  // namespace fenn
