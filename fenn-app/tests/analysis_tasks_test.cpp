// The analysis tasks: argument reading, the added-files gate and the caches around the engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fenn-app/analysis_tasks.h"
#include "fenn-app/files/caches.h"
#include "fenn-app/files/video_copy.h"
#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/project/base64.h"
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

// Pictures of an HLG video cached before the reader tone mapped (under the plain key) are not
// used: its pictures are kept under a key of their own.
TEST_F(AnalysisTasks, AnHdrVideosPicturesAreCachedApart) {
  if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") != 0) GTEST_SKIP() << "no x265";
  const fs::path hlg = dir_ / "hlg.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=1 -c:v libx265 "
                         "-x265-params log-level=error -pix_fmt yuv420p10le -color_primaries bt2020 "
                         "-color_trc arib-std-b67 -colorspace bt2020nc '" + hlg.string() + "'")
                            .c_str()),
            0);
  shared_.added.add(hlg);
  const std::string key = *media_cache_key(*canonical_path(hlg));
  write_cache_file(frames_cache_file(shared_.cache_base, key, 32, 0.5), "washed out");
  auto frames = frames_task({hlg.string(), {0.5}, 32}, shared_, stop_);
  ASSERT_TRUE(frames.ok()) << frames.error().message;
  ASSERT_TRUE((*frames)[0]);
  EXPECT_EQ((*frames)[0]->rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_TRUE(fs::exists(frames_cache_file(shared_.cache_base, key + "-hdr", 32, 0.5)));

  // In a later run the cached pictures are found without opening the file: spoiled with its size
  // and time kept, it would read as no HDR video at all.
  struct stat before {};
  ASSERT_EQ(::stat(hlg.c_str(), &before), 0);
  const auto size = fs::file_size(hlg);
  { std::ofstream(hlg, std::ios::binary | std::ios::trunc) << std::string(size, '\0'); }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, hlg.c_str(), times, 0), 0);
  FennShared next_run(shared_.cache_base);
  next_run.added.add(hlg);
  auto again = frames_task({hlg.string(), {0.5}, 32}, next_run, stop_);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, *frames);
  // Without the kept answer too: the pictures under the HDR key are asked for first.
  ASSERT_TRUE(fs::remove(colour_answer_file(shared_.cache_base, key)));
  FennShared third_run(shared_.cache_base);
  third_run.added.add(hlg);
  auto third = frames_task({hlg.string(), {0.5}, 32}, third_run, stop_);
  ASSERT_TRUE(third.ok()) << third.error().message;
  EXPECT_EQ(*third, *frames);
}

TEST_F(AnalysisTasks, GateAndSoundFiles) {
  const fs::path stranger = dir_ / "other.mp4";
  fs::copy_file(video_, stranger);
  auto refused = frames_task({stranger.string(), {}, 64}, shared_, stop_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "other.mp4 isn't in this project.");
  auto refused_wave = wave_task({stranger.string(), 50}, shared_, stop_);
  ASSERT_FALSE(refused_wave.ok());

  // No times: nothing to look up, so the video is not opened to ask whether it is HDR (that
  // answer, once asked, is kept beside the cache).
  auto empty = frames_task({video_.string(), {}, 64}, shared_, stop_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(colour_answer_file(shared_.cache_base, *media_cache_key(*canonical_path(video_)))));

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

// A three-hour file costs little at 16 x 16 pixels, one frame a second, and 8 kHz 8-bit sound;
// the strip still reaches its last seconds and the waveform covers every second of it.
TEST_F(AnalysisTasks, AThreeHourFileIsAnsweredToItsEnd) {
  const fs::path video = dir_ / "long.mp4", sound = dir_ / "long.wav";
  ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i color=c=red:s=16x16:r=1:d=10790 -f lavfi -i color=c=blue:s=16x16:r=1:d=10 "
                         "-filter_complex '[0][1]concat=n=2:v=1:a=0' -c:v libx264 -g 60 -pix_fmt yuv420p " +
                         video.string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  {
    // Silence for 10790 s, then a loud square wave for the last 10 s.
    constexpr std::uint32_t rate = 8000, seconds = 10800, loud_from = 10790;
    const std::uint32_t n = rate * seconds;
    std::ofstream f(sound, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4), u32(36 + n), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate), u32(rate), u16(1),
        u16(8), f.write("data", 4), u32(n);
    std::vector<char> second(rate, char(128));
    for (std::uint32_t s = 0; s < seconds; ++s) {
      if (s == loud_from)
        for (std::uint32_t i = 0; i < rate; ++i) second[i] = char((i / 10) % 2 ? 16 : 240);
      f.write(second.data(), std::streamsize(rate));
    }
  }
  shared_.added.add(video);
  shared_.added.add(sound);

  auto frames = frames_task({video.string(), {5.0, 10795.0, 10800.4, 10801.0}, 16}, shared_, stop_);
  ASSERT_TRUE(frames.ok()) << frames.error().message;
  ASSERT_EQ(frames->size(), 4u);
  ASSERT_TRUE((*frames)[0] && (*frames)[1]);
  EXPECT_FALSE((*frames)[3]);  // more than half a second past the end
  // The middle pixel's R, G, B of a strip picture, read back with the engine's picture reader.
  auto colour = [&](const std::string& url) {
    std::array<int, 3> rgb{-1, -1, -1};
    auto jpeg = decode_data_url(url);
    if (!jpeg) return rgb;
    const fs::path file = dir_ / "strip.jpg";
    fenn::testing::write_file(file, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
    auto pic = read_picture(file.string());
    if (!pic.ok()) return rgb;
    const std::uint8_t* px = pic->bytes.data() + pic->stride * (pic->height / 2) + 4 * (pic->width / 2);
    return std::array<int, 3>{px[2], px[1], px[0]};
  };
  const auto early = colour(*(*frames)[0]), late = colour(*(*frames)[1]);
  EXPECT_GT(early[0], 200);  // red
  EXPECT_LT(early[2], 60);
  EXPECT_GT(late[2], 200);  // blue, from the last ten seconds
  EXPECT_LT(late[0], 60);
  auto key = media_cache_key(*canonical_path(video));
  ASSERT_TRUE(key);
  EXPECT_TRUE(fs::exists(frames_cache_file(shared_.cache_base, *key, 16, 10795.0)));

  auto wave = wave_task({sound.string(), 2}, shared_, stop_);
  ASSERT_TRUE(wave.ok()) << wave.error().message;
  auto peaks = decode_base64(wave->peaks);
  ASSERT_TRUE(peaks);
  ASSERT_EQ(peaks->size(), 21600u);  // two a second for three hours
  EXPECT_EQ(*std::max_element(peaks->begin(), peaks->begin() + 21578), 0);
  EXPECT_GT(*std::min_element(peaks->begin() + 21582, peaks->end()), 200);
}

}  // namespace
}  // namespace fenn
