// Real sound files made by ffmpeg, read through the sound reader and the mixer: every format
// starts where its own time stamps say, and a jump in the stamps fills no more silence than
// the file lasts.
#include <gtest/gtest.h>

#include <cmath>

#include "fenn-engine/io/sound_source.h"
#include "fenn-engine/sound/mixer.h"
#include "fenn-engine/tests/io/helpers.h"
#include "fenn-engine/tests/sound/fakes.h"

namespace fenn {
namespace {

// The frame of the loudest left sample.
std::size_t loudest(const std::vector<float>& s) {
  std::size_t best = 0;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    if (std::fabs(s[i]) > std::fabs(s[2 * best])) best = i / 2;
  return best;
}

// Everything a file's sound gives from `start` on (at most `most_s` seconds of it).
std::vector<float> read_sound(const std::string& path, double start, double most_s = 60) {
  auto src = open_sound(path, start);
  EXPECT_TRUE(src.ok()) << (src.ok() ? "" : src.error().debug());
  std::vector<float> all;
  while (src.ok() && all.size() < 2 * most_s * 48000) {
    auto more = (*src)->next_chunk(all);
    if (!more.ok() || !*more) break;
  }
  return all;
}

class SoundFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    // A click of 0.2 ms at 1.25 s in 3 s of silence, in every format, at 48 kHz and at 44.1 kHz.
    const std::string click = "aevalsrc='if(between(t,1.25,1.2502),0.8,0)':s=48000:d=3";
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", click, file("click.wav")}));
    for (const char* name : {"click.mp3", "click.flac", "click.m4a", "click.opus"})
      ASSERT_TRUE(test::ffmpeg({"-i", file("click.wav"), file(name)}));
    ASSERT_TRUE(test::ffmpeg({"-i", file("click.wav"), "-ar", "44100", file("click44.mp3")}));
    ASSERT_TRUE(test::ffmpeg({"-i", file("click.wav"), "-ar", "44100", file("click44.m4a")}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(const std::string& name) { return (dir_->path() / name).string(); }
  static test::TempDir* dir_;
};
test::TempDir* SoundFiles::dir_ = nullptr;

TEST_F(SoundFiles, EveryFormatStartsWhereItsStampsSay) {
  // The click is found at 1.25 s within 1 ms, read from the start and from 1 s on (a seek).
  for (const char* name : {"click.wav", "click.flac", "click.m4a", "click.opus", "click.mp3", "click44.mp3",
                           "click44.m4a"}) {
    for (double start : {0.0, 1.0}) {
      SCOPED_TRACE(std::string(name) + " from " + std::to_string(start));
      const auto s = read_sound(file(name), start);
      ASSERT_GT(s.size(), 2u * 48000);
      EXPECT_NEAR(double(loudest(s)) / 48000 + start, 1.25, 0.001);
      EXPECT_NEAR(double(s.size()) / 2 / 48000 + start, 3.0, 0.05);
    }
  }
  // The same through the export's mixer: a clip of the MP3 from 0.5 s, placed at 2 s.
  SoundMediaTable media = test::media_of({"c"});
  media["c"].path = file("click44.mp3");
  Project p;
  p.tracks = {test::track(TrackKind::Audio, {test::sound_clip("c", 2, 2, 0.5)})};
  auto m = make_mixer(p, media, 0, 30, std::nullopt);
  ASSERT_TRUE(m.ok()) << m.error().debug();
  const auto out = test::render(*m, 4 * 48000);
  EXPECT_NEAR(double(loudest(out)) / 48000, 2.75, 0.001);
}

TEST_F(SoundFiles, AJumpOfTenHoursFillsNoMoreSilenceThanTheFileLasts) {
  // 2 s of tone whose stamps begin ten hours in: at most the file's own length of silence, then
  // the tone. Sound that begins 5 s into an 8 s video keeps its 5 s. Silence comes in pieces of
  // at most 1 s, so that a reader's stop flag is looked at throughout.
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-output_ts_offset", "36000",
                            file("ten_hours_in.m4a")}));
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=8:size=64x64", "-itsoffset", "5", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2", "-c:v", "libx264", "-c:a", "aac", file("late_sound.mp4")}));
  struct Case {
    const char* name;
    double least_start_s, most_start_s;
  };
  for (const Case c : {Case{"ten_hours_in.m4a", 0, 2.1}, Case{"late_sound.mp4", 4.97, 5.03}}) {
    SCOPED_TRACE(c.name);
    auto src = open_sound(file(c.name), 0);
    ASSERT_TRUE(src.ok()) << src.error().debug();
    std::vector<float> chunk;
    std::size_t frames = 0, most_piece = 0, first_sound = 0, heard = 0;
    while (frames < 60 * 48000) {  // beyond a minute it has failed: stop counting
      chunk.clear();
      auto more = (*src)->next_chunk(chunk);
      ASSERT_TRUE(more.ok());
      if (!*more) break;
      most_piece = std::max(most_piece, chunk.size() / 2);
      for (std::size_t i = 0; i < chunk.size(); i += 2)
        if (std::fabs(chunk[i]) > 0.05f && heard++ == 0) first_sound = frames + i / 2;
      frames += chunk.size() / 2;
    }
    ASSERT_GT(heard, 40000u);
    EXPECT_LE(most_piece, 48000u);
    EXPECT_GE(double(first_sound) / 48000, c.least_start_s);
    EXPECT_LE(double(first_sound) / 48000, c.most_start_s);
    EXPECT_NEAR(double(frames - first_sound) / 48000, 2.0, 0.05);
  }
}

}  // namespace
}  // namespace fenn
