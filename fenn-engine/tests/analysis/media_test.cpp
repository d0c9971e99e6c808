// The analyses on small media files made here with Debian's ffmpeg command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <tuple>

#include "fenn-engine/analysis/follow.h"
#include "fenn-engine/analysis/sound_analysis.h"
#include "fenn-engine/analysis/strip.h"
#include "fenn-engine/io/testing/damaged_video.h"
#include "wd-core/testing/temp_dir.h"

namespace fenn {
namespace {

namespace fs = std::filesystem;

class AnalysisMedia : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new wd::test::TempDir("analysis");
    make_media();
  }
  static void TearDownTestSuite() {
    delete dir_;
  }
  static std::string at(const char* name) { return dir_->file(name); }

  static void run(const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
  }

  // 48 kHz stereo 16-bit WAV of a mono signal.
  static void write_wav(const std::string& path, const std::vector<float>& mono) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t data = std::uint32_t(mono.size() * 4);
    f.write("RIFF", 4), u32(36 + data), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(48000),
        u32(48000 * 4), u16(4), u16(16), f.write("data", 4), u32(data);
    for (float v : mono) {
      const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
      u16(std::uint16_t(s)), u16(std::uint16_t(s));
    }
  }

  static void make_media() {
    run("ffmpeg -y -f lavfi -i testsrc=size=160x90:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p " + at("silent.mp4"));
    run("ffmpeg -y -f lavfi -i testsrc=size=32x18:rate=1 -frames:v 1 " + at("still.png"));
    // Clicks at 120 bpm for 12 s, then speech-like bursts with pauses at 2-3 s and 6-7.5 s.
    std::vector<float> clicks(48000 * 12, 0.0f);
    for (double t = 0.25; t < 12; t += 0.5) {
      const auto i0 = std::size_t(t * 48000);
      for (std::size_t k = 0; k < 240; ++k)
        clicks[i0 + k] = float(0.8 * std::exp(-double(k) / 60) * std::sin(2 * std::numbers::pi * 2000 * k / 48000.0));
    }
    write_wav(at("clicks.wav"), clicks);
    std::vector<float> speech(48000 * 10);
    for (std::size_t i = 0; i < speech.size(); ++i) {
      const double t = double(i) / 48000;
      const bool pause = (t >= 2 && t < 3) || (t >= 6 && t < 7.5);
      speech[i] = pause ? 0.0f : float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) * (0.6 + 0.4 * std::sin(9 * t)));
    }
    write_wav(at("speech.wav"), speech);
    // A textured 40 x 40 square moving 4 pixels a frame across a flat 320 x 180 picture, 25 fps, 3 s.
    {
      std::ofstream raw(at("moving.bgra"), std::ios::binary);
      std::vector<std::uint8_t> frame(320 * 180 * 4);
      for (int n = 0; n < 75; ++n) {
        const int cx = 60 + 4 * n, cy = 90;
        for (int y = 0; y < 180; ++y) {
          for (int x = 0; x < 320; ++x) {
            std::uint8_t v = 110;
            const int dx = x - cx, dy = y - cy;
            if (dx >= -20 && dx < 20 && dy >= -20 && dy < 20) {
              v = (((dx + 20) / 5 + (dy + 20) / 5) & 1) ? 230 : 20;
              v = std::uint8_t(v / 2 + (dx + 20) * 2);
            }
            std::uint8_t* p = &frame[(y * 320 + x) * 4];
            p[0] = p[1] = p[2] = v, p[3] = 255;
          }
        }
        raw.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
      }
    }
    run("ffmpeg -y -f rawvideo -pix_fmt bgra -s 320x180 -r 25 -i " + at("moving.bgra") +
        " -c:v libx264 -qp 4 -pix_fmt yuv444p -g 25 " + at("moving.mp4"));
  }

  static wd::test::TempDir* dir_;
};
wd::test::TempDir* AnalysisMedia::dir_ = nullptr;

TEST_F(AnalysisMedia, FramesStripAnswersOnePictureOrNonePerTime) {
  StopFlag stop;
  auto strip = frames_strip(at("silent.mp4"), {1.0, 1.2, 0.1, -0.002, 2.6, std::nan("")}, 32, stop);
  ASSERT_TRUE(strip.ok()) << strip.error().debug();
  ASSERT_EQ(strip->size(), 6u);
  EXPECT_TRUE((*strip)[0] && (*strip)[1] && (*strip)[2]);
  EXPECT_FALSE((*strip)[3]);  // before the start
  EXPECT_FALSE((*strip)[4]);  // past the end by more than 0.5 s
  EXPECT_FALSE((*strip)[5]);
  EXPECT_NE(*(*strip)[0], *(*strip)[2]);  // the picture changes over time

  auto empty = frames_strip(at("silent.mp4"), {}, 32, stop);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto still = frames_strip(at("still.png"), {-5, 0, 1000}, 16, stop);
  ASSERT_TRUE(still.ok()) << still.error().debug();
  ASSERT_EQ(still->size(), 3u);
  EXPECT_TRUE((*still)[0] && *(*still)[0] == *(*still)[2]);

  auto sound = frames_strip(at("clicks.wav"), {0, 1}, 32, stop);
  ASSERT_TRUE(sound.ok()) << sound.error().debug();
  EXPECT_FALSE((*sound)[0] || (*sound)[1]);

  // A video whose pictures don't decode whole never shows what the decoder made up: one whose
  // first pictures don't decode is refused as a video; in one that read, a damaged picture (one
  // the decoder patched up, one it refused) shows the picture before it.
  const std::string ninth = fixtures::write_overwritten_slice_video(dir_->path().string(), 8);
  const std::string onebad = fixtures::write_refused_picture_video(dir_->path().string(), "onebad.mp4", 320, 180, 5.07);
  ASSERT_FALSE(ninth.empty() || onebad.empty());
  for (const auto& [path, before, damaged] : {std::tuple{ninth, 7 / 30.0, 8 / 30.0}, std::tuple{onebad, 151 / 30.0, 152 / 30.0}}) {
    SCOPED_TRACE(path);
    auto pair = frames_strip(path, {before, damaged, 0.0}, 32, stop);
    ASSERT_TRUE(pair.ok()) << pair.error().debug();
    ASSERT_EQ(pair->size(), 3u);
    ASSERT_TRUE((*pair)[0] && (*pair)[1] && (*pair)[2]);
    EXPECT_EQ(*(*pair)[1], *(*pair)[0]);
    EXPECT_NE(*(*pair)[2], *(*pair)[0]);
  }
  for (const std::string& damaged : {fixtures::write_overwritten_slice_video(dir_->path().string(), 0),
                                     fixtures::write_x264_422_video(dir_->path().string())}) {
    if (damaged.empty()) continue;  // this machine's x264 writes a file that decodes
    auto unread = frames_strip(damaged, {0, 0.1}, 32, stop);
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error(), EngineError::cant_read(fs::path(damaged).filename().string()));
  }

  auto missing = frames_strip(at("nothing.mp4"), {0}, 32, stop);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(EngineError::Kind::Missing));

  stop.set();
  auto stopped = frames_strip(at("silent.mp4"), {0}, 32, stop);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().is(EngineError::Kind::Stopped));
}

// A still picture is read by the picture reader only, under any ending: one past its pixel cap
// gives the reader's sentence, never strips made through the video reader.
TEST_F(AnalysisMedia, FramesStripOfAPictureKeepsThePictureCap) {
  run("ffmpeg -y -f lavfi -i color=c=0x808080:s=12000x12000 -frames:v 1 -compression_level 1 " + at("huge.png"));
  fs::copy_file(at("huge.png"), at("huge.mp4"));
  fs::copy_file(at("still.png"), at("still.mp4"));
  StopFlag stop;
  for (const char* name : {"huge.png", "huge.mp4"}) {
    SCOPED_TRACE(name);
    auto strip = frames_strip(at(name), {0, 1}, 32, stop);
    ASSERT_FALSE(strip.ok());
    EXPECT_EQ(strip.error().display(), std::string(name) +
                                           " is too large a picture to read (12000 x 12000 pixels). Make it smaller, "
                                           "or take it out of the project.");
  }
  auto renamed = frames_strip(at("still.mp4"), {0, 5}, 16, stop);
  ASSERT_TRUE(renamed.ok()) << renamed.error().debug();
  ASSERT_EQ(renamed->size(), 2u);
  EXPECT_TRUE((*renamed)[0] && *(*renamed)[0] == *(*renamed)[1]);
}

TEST_F(AnalysisMedia, SoundAnalysesOfFilesWithAndWithoutSound) {
  StopFlag stop;
  auto peaks = waveform(at("clicks.wav"), 50, stop);
  ASSERT_TRUE(peaks.ok()) << peaks.error().debug();
  EXPECT_EQ(peaks->size(), 600u);
  EXPECT_GT(*std::max_element(peaks->begin(), peaks->end()), 150);

  auto beats = find_beats(at("clicks.wav"), stop);
  ASSERT_TRUE(beats.ok());
  EXPECT_NEAR(beats->bpm, 120, 1);

  auto spans = find_silences(at("speech.wav"), {}, stop);
  ASSERT_TRUE(spans.ok());
  ASSERT_EQ(spans->size(), 2u);
  EXPECT_NEAR((*spans)[0].first, 2.1, 0.011);
  EXPECT_NEAR((*spans)[0].second, 2.9, 0.011);
  EXPECT_NEAR((*spans)[1].first, 6.1, 0.011);
  EXPECT_NEAR((*spans)[1].second, 7.4, 0.011);

  // A video without sound and a picture: empty answers.
  for (const char* name : {"silent.mp4", "still.png"}) {
    SCOPED_TRACE(name);
    auto w = waveform(at(name), 50, stop);
    ASSERT_TRUE(w.ok());
    EXPECT_TRUE(w->empty());
    auto s = find_silences(at(name), {}, stop);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->empty());
    auto b = find_beats(at(name), stop);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->bpm, 0);
  }
  stop.set();
  auto stopped = waveform(at("clicks.wav"), 50, stop);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().is(EngineError::Kind::Stopped));
}

// Independent check: ffmpeg's silencedetect finds the same pauses within the windows' resolution.
TEST_F(AnalysisMedia, SilencesAgreeWithFfmpegSilencedetect) {
  const std::string log = at("silencedetect.txt");
  run("ffmpeg -i " + at("speech.wav") + " -af silencedetect=noise=-40dB:d=0.5 -f null - 2>" + log + " ; true");
  std::ifstream in(log);
  std::vector<double> starts, ends;
  for (std::string line; std::getline(in, line);) {
    if (auto p = line.find("silence_start: "); p != std::string::npos) starts.push_back(std::stod(line.substr(p + 15)));
    if (auto p = line.find("silence_end: "); p != std::string::npos) ends.push_back(std::stod(line.substr(p + 13)));
  }
  StopFlag stop;
  auto spans = find_silences(at("speech.wav"), {-40, 0.5, 0.0}, stop);
  ASSERT_TRUE(spans.ok());
  ASSERT_EQ(spans->size(), starts.size());
  ASSERT_EQ(ends.size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_NEAR((*spans)[i].first, starts[i], 0.02);
    EXPECT_NEAR((*spans)[i].second, ends[i], 0.02);
  }
}

TEST_F(AnalysisMedia, FollowsAMovingSquareUntilItLeaves) {
  StopFlag stop;
  std::vector<double> progress;
  FollowRequest req{at("moving.mp4"), 0, 3, 1.0, {160 / 320.0, 0.5, 40 / 320.0, 40 / 180.0}};
  auto r = follow_box(req, stop, [&](const Progress& p) { progress.push_back(p.part); });
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_FALSE(r->plain);
  ASSERT_TRUE(r->lost_after.has_value());
  // The centre passes x = 320 at frame 65 (2.6 s); the box is lost as it goes out.
  EXPECT_GT(*r->lost_after, 2.2);
  EXPECT_LT(*r->lost_after, 2.7);
  EXPECT_FALSE(r->lost_before.has_value());
  EXPECT_NEAR(r->first, 0.0, 1e-6);
  ASSERT_GE(r->keys.size(), 2u);
  for (const BoxKey& k : r->keys) {
    const double expected_x = (60 + 4 * (k.t * 25)) / 320;
    EXPECT_NEAR(k.box.x * 320, expected_x * 320, 1.0) << "at " << k.t;
    EXPECT_NEAR(k.box.y * 180, 90, 1.0) << "at " << k.t;
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i], 0.99);

  // A flat box is plain; nonsense boxes and pictures are refused.
  auto plain = follow_box({at("moving.mp4"), 0, 3, 1.0, {0.1, 0.1, 0.05, 0.05}}, stop, nullptr);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->plain);
  EXPECT_TRUE(plain->keys.empty());
  EXPECT_EQ(plain->frames, 1u);
  auto zero = follow_box({at("moving.mp4"), 0, 3, 1.0, {0.5, 0.5, 0, 0.1}}, stop, nullptr);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().display(), "The box makes no sense.");
  auto nan_at = follow_box({at("moving.mp4"), 0, 3, std::nan(""), {0.5, 0.5, 0.1, 0.1}}, stop, nullptr);
  ASSERT_FALSE(nan_at.ok());
  // Huge but finite boxes make no sense either (their grey-frame numbers would be infinite).
  for (const Box2& huge : {Box2{0.5, 0.5, 1e300, 0.1}, Box2{0.5, 0.5, 0.1, 1e40}, Box2{1e300, 0.5, 0.1, 0.1},
                           Box2{0.5, -1e39, 0.1, 0.1}, Box2{0.5, 0.5, 101, 0.1}}) {
    SCOPED_TRACE(testing::Message() << huge.x << " " << huge.y << " " << huge.w << " " << huge.h);
    auto r2 = follow_box({at("moving.mp4"), 0, 3, 1.0, huge}, stop, nullptr);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().display(), "The box makes no sense.");
  }
  // A box wholly outside the picture (yet within reach) is answered, as a plain one: its
  // samples all clamp to the flat edge.
  auto outside = follow_box({at("moving.mp4"), 0, 3, 1.0, {1.6, -0.4, 0.1, 0.1}}, stop, nullptr);
  ASSERT_TRUE(outside.ok()) << outside.error().debug();
  EXPECT_TRUE(outside->plain);
  auto picture = follow_box({at("still.png"), 0, 3, 0, {0.5, 0.5, 0.1, 0.1}}, stop, nullptr);
  ASSERT_FALSE(picture.ok());
  EXPECT_TRUE(picture.error().is(EngineError::Kind::CantRead));
}

}  // namespace
}  // namespace fenn
