// The video reader and probing on files made at test time: turned and mirrored phone videos,
// non-square pixels, gaps in time, seeking (H.264 and HEVC with open GOPs), stopping, bad files.
#include <cmath>

#include <gtest/gtest.h>

#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/testing/damaged_video.h"
#include "fenn-engine/io/video_reader.h"
#include "fenn-engine/tests/io/media_fixtures.h"

namespace fenn {
namespace {

using test::TempDir;

Picture first_picture(const std::string& path, std::uint32_t bw, std::uint32_t bh) {
  auto r = VideoReader::open(path, bw, bh, std::nullopt, std::nullopt);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug());
  if (!r.ok()) return {};
  auto f = (*r)->next();
  EXPECT_TRUE(f.ok() && f->has_value());
  if (!f.ok() || !f->has_value()) return {};
  return std::move((*f)->picture);
}

struct Turn {
  std::uint16_t orientation;
  int a, b, c, d;
  const char* quadrants;  // TL TR BL BR after turning a frame stored R G / B W
};

TEST(VideoReader, TurnsAndMirrorsByTheDisplayMatrix) {
  TempDir dir;
  const std::string plain = dir.file("plain.mp4");
  test::WriteSpec spec;
  spec.w = 96, spec.h = 64, spec.frames = 3;
  spec.frame = [](unsigned) { return test::quadrant_frame(96, 64); };
  ASSERT_GT(test::write_video(plain, spec), 0u);
  EXPECT_EQ(test::quadrants(first_picture(plain, 96, 64)), "RGBW");

  for (const Turn& t : {Turn{6, 0, 1, -1, 0, "BRWG"}, Turn{8, 0, -1, 1, 0, "GWRB"}, Turn{3, -1, 0, 0, -1, "WBGR"},
                        Turn{2, -1, 0, 0, 1, "GRWB"}, Turn{4, 1, 0, 0, -1, "BWRG"}, Turn{5, 0, 1, 1, 0, "RBGW"},
                        Turn{7, 0, -1, -1, 0, "WGBR"}}) {
    SCOPED_TRACE(t.orientation);
    const std::string path = dir.file("turn" + std::to_string(t.orientation) + ".mp4");
    std::filesystem::copy_file(plain, path);
    ASSERT_TRUE(test::patch_display_matrix(path, t.a, t.b, t.c, t.d));
    const bool quarter = t.orientation >= 5;
    auto info = probe_media(path);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->w, quarter ? 64u : 96u);
    EXPECT_EQ(info->h, quarter ? 96u : 64u);
    // Bounds are those of the upright picture.
    Picture p = first_picture(path, quarter ? 64 : 96, quarter ? 96 : 64);
    EXPECT_EQ(p.width, quarter ? 64u : 96u);
    EXPECT_EQ(test::quadrants(p), t.quadrants);
    if (t.orientation == 6 || t.orientation == 8 || t.orientation == 3) {
      // ffmpeg's own turning agrees.
      const std::string png = dir.file("ff" + std::to_string(t.orientation) + ".png");
      ASSERT_TRUE(test::ffmpeg({"-i", path, "-frames:v", "1", png}));
      auto ff = read_picture(png);
      ASSERT_TRUE(ff.ok());
      EXPECT_EQ(test::quadrants(*ff), t.quadrants);
    }
  }
}

TEST(VideoReader, NonSquarePixelsAndBounds) {
  TempDir dir;
  const std::string src = dir.file("src.mp4");
  test::WriteSpec spec;
  spec.w = 96, spec.h = 64, spec.frames = 3;
  spec.frame = [](unsigned) { return test::quadrant_frame(96, 64); };
  ASSERT_GT(test::write_video(src, spec), 0u);
  // Stored 72 x 64 with pixels 4:3 wide: shown 96 x 64.
  const std::string sar = dir.file("sar.mp4");
  ASSERT_TRUE(test::ffmpeg({"-i", src, "-vf", "scale=72:64,setsar=4/3", "-c:v", "libx264", sar}));
  auto info = probe_media(sar);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->w, 96u);
  EXPECT_EQ(info->h, 64u);
  Picture p = first_picture(sar, 1000, 1000);
  EXPECT_EQ(p.width, 96u);
  EXPECT_EQ(p.height, 64u);
  EXPECT_EQ(test::quadrants(p), "RGBW");
  // 96 x 64 (g = 32) inside 48 x 48: s = 0.5, k = 16, so 48 x 32.
  Picture half = first_picture(sar, 48, 48);
  EXPECT_EQ(half.width, 48u);
  EXPECT_EQ(half.height, 32u);
}

TEST(VideoReader, GapsAndVariableRateKeepTheFilesTimes) {
  TempDir dir;
  const std::string src = dir.file("src.mp4");
  test::WriteSpec spec;
  spec.w = 160, spec.h = 90, spec.frames = 30;
  ASSERT_GT(test::write_video(src, spec), 0u);
  // Frames 0-14 every 1/30 s, then a 1 s gap, then every 1/15 s.
  const std::string vfr = dir.file("vfr.mkv");
  ASSERT_TRUE(test::ffmpeg({"-i", src, "-vf", "setpts='if(lt(N,15),N/30,N/15+1-0.5)/TB'", "-fps_mode", "passthrough",
                            "-c:v", "libx264", "-qp", "10", vfr}));
  auto r = VideoReader::open(vfr, 160, 90, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  std::vector<std::pair<double, int>> got;
  for (;;) {
    auto f = (*r)->next();
    ASSERT_TRUE(f.ok());
    if (!f->has_value()) break;
    got.emplace_back((*f)->t, test::read_number((*f)->picture));
  }
  ASSERT_EQ(got.size(), 30u);
  for (int n = 0; n < 30; ++n) {
    const double want = n < 15 ? n / 30.0 : n / 15.0 + 0.5;
    EXPECT_NEAR(got[static_cast<std::size_t>(n)].first, want, 0.002) << n;
    EXPECT_EQ(got[static_cast<std::size_t>(n)].second, n);
  }
  // A seek into the gap stands on the last frame before it.
  ASSERT_TRUE((*r)->seek(1.2).ok());
  auto f = (*r)->next();
  ASSERT_TRUE(f.ok() && f->has_value());
  EXPECT_EQ(test::read_number((*f)->picture), 14);
  auto next = (*r)->next();
  ASSERT_TRUE(next.ok() && next->has_value());
  EXPECT_EQ(test::read_number((*next)->picture), 15);
}

class Seeking : public ::testing::TestWithParam<Codec> {};

TEST_P(Seeking, LandsOnTheFrameAtTheTime) {
  TempDir dir;
  const std::string path = dir.file("seek.mp4");
  test::WriteSpec spec;
  spec.w = 64, spec.h = 36, spec.fps = 10, spec.frames = 60, spec.codec = GetParam();  // key frames every 2 s
  ASSERT_GT(test::write_video(path, spec), 0u);
  auto r = VideoReader::open(path, 64, 36, std::nullopt, 0.0);
  ASSERT_TRUE(r.ok());
  for (double t : {0.0, 0.35, 1.95, 2.0, 2.05, 3.99, 4.0, 5.5, 1.0, 100.0}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE((*r)->seek(t).ok());
    auto f = (*r)->next();
    ASSERT_TRUE(f.ok() && f->has_value());
    const int want = std::min(59, static_cast<int>(std::floor((t + 0.001) * 10)));
    EXPECT_EQ(test::read_number((*f)->picture), want);
    EXPECT_NEAR((*f)->t, want / 10.0, 1e-6);
  }
  // Opening at a start second gives the frame at that second first.
  auto at = VideoReader::open(path, 64, 36, std::nullopt, 3.05);
  ASSERT_TRUE(at.ok());
  auto f = (*at)->next();
  ASSERT_TRUE(f.ok() && f->has_value());
  EXPECT_EQ(test::read_number((*f)->picture), 30);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Seeking, ::testing::Values(Codec::H264, Codec::Hevc),
                         [](const auto& i) { return std::string(i.param == Codec::Hevc ? "hevc" : "h264"); });

TEST(VideoReader, StopFlagEndsReadingAndSeeking) {
  TempDir dir;
  const std::string path = dir.file("v.mp4");
  test::WriteSpec spec;
  spec.w = 64, spec.h = 36, spec.frames = 10;
  ASSERT_GT(test::write_video(path, spec), 0u);
  StopFlag stop;
  auto r = VideoReader::open(path, 64, 36, stop, std::nullopt);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE((*r)->next().ok());
  stop.set();
  auto f = (*r)->next();
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), EngineError::stopped());
  EXPECT_EQ((*r)->seek(0.5).error(), EngineError::stopped());
  auto opened = VideoReader::open(path, 64, 36, stop, 0.2);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), EngineError::stopped());
}

// Phone HDR video: a red patch (200, 40, 40) and a grey of 220, turned from sRGB into each kind
// by zscale with SDR white at 100 cd/m2. Read back with the reference white of 203 cd/m2 they
// come out darker by that ratio in light, keeping their hue, as zscale reads them back to sRGB
// (HLG (144, 27, 25) and 160, PQ (142, 27, 26) and 159); read as BT.709 they came out washed
// out (HLG: (108, 48, 37) and 143). SDR in BT.2020 comes back as it was.
TEST(VideoReader, HdrAndWideGamutVideoIsTurnedIntoThePicturesColours) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* trc;  // zscale's and the container's names
    const char* tag;
    int red[3];
    int grey;
  };
  const Case cases[] = {
      {"HLG", "arib-std-b67", "arib-std-b67", {145, 26, 26}, 159},
      {"PQ", "smpte2084", "smpte2084", {142, 27, 26}, 159},
      {"SDR in BT.2020", "iec61966-2-1", "iec61966-2-1", {200, 40, 40}, 220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.trc) + ".mp4");
    const std::string to = std::string("format=gbrpf32le,zscale=tin=iec61966-2-1:pin=bt709:min=gbr:rin=full:t=") +
                           c.trc + ":p=bt2020:m=bt2020nc:r=tv:npl=100,format=yuv420p10le";
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i",
                              "color=c=0xC82828:s=64x64:r=30:d=0.2[a];color=c=0xDCDCDC:s=64x64:r=30:d=0.2[b];"
                              "[a][b]hstack=inputs=2," + to,
                              "-c:v", "libx265", "-x265-params", "log-level=error", "-color_primaries", "bt2020",
                              "-color_trc", c.tag, "-colorspace", "bt2020nc", path}));
    const Picture p = first_picture(path, 128, 64);
    ASSERT_EQ(p.width, 128u);
    const std::uint8_t* red = test::px(p, 32, 32);
    const std::uint8_t* grey = test::px(p, 96, 32);
    EXPECT_NEAR(red[2], c.red[0], 3);
    EXPECT_NEAR(red[1], c.red[1], 3);
    EXPECT_NEAR(red[0], c.red[2], 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(grey[i], c.grey, 3) << i;
  }
  // A picture of a million pixels and more is converted in bands: every row comes out the same.
  const std::string big = dir.file("big-hlg.mp4");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i",
                            "color=c=0xC82828:s=512x1040:r=30:d=0.1[a];color=c=0xDCDCDC:s=512x1040:r=30:d=0.1[b];"
                            "[a][b]hstack=inputs=2,format=gbrpf32le,zscale=tin=iec61966-2-1:pin=bt709:min=gbr:rin=full:"
                            "t=arib-std-b67:p=bt2020:m=bt2020nc:r=tv:npl=100,format=yuv420p10le",
                            "-c:v", "libx265", "-x265-params", "log-level=error", "-color_primaries", "bt2020",
                            "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", big}));
  const Picture p = first_picture(big, 1024, 1040);
  ASSERT_EQ(p.height, 1040u);
  for (std::uint32_t y = 8; y + 8 < p.height; ++y) {
    const std::uint8_t* red = test::px(p, 256, y);
    const std::uint8_t* grey = test::px(p, 768, y);
    ASSERT_TRUE(std::abs(red[2] - 145) <= 3 && std::abs(red[1] - 26) <= 3 && std::abs(grey[1] - 159) <= 3)
        << "row " << y << ": " << int(red[2]) << "," << int(red[1]) << " " << int(grey[1]);
  }
}

TEST(BadFiles, AnswerTheirErrorsAndNeverCrash) {
  TempDir dir;
  const std::string good = dir.file("good.mp4");
  test::WriteSpec spec;
  spec.w = 64, spec.h = 36, spec.frames = 20, spec.sound = true;
  ASSERT_GT(test::write_video(good, spec), 0u);
  const auto bytes = test::read_bytes(good);
  test::write_bytes(dir.file("empty.mp4"), {});
  test::write_bytes(dir.file("text.mp4"), {'h', 'e', 'l', 'l', 'o', '\n'});
  test::write_bytes(dir.file("cut.mp4"), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 2 / 3)));
  test::write_bytes(dir.file("head.mp4"), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 200));
  std::vector<std::uint8_t> noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  test::write_bytes(dir.file("noise.mov"), noise);
  {
    // A video stream with no frames in it.
    EncoderSettings es;
    es.width = 64, es.height = 36, es.fps = 30, es.bitrate = 500000;
    auto enc = start_sink_writer(dir.file("noframes.mp4"), es, 1);
    ASSERT_TRUE(enc.ok());
    ASSERT_TRUE((*enc)->finish().ok());
  }
  const std::string sound_only = dir.file("sound.mp4");
  ASSERT_TRUE(test::ffmpeg({"-i", good, "-vn", "-c:a", "copy", sound_only}));

  for (const char* name : {"empty.mp4", "text.mp4", "head.mp4", "noise.mov", "noframes.mp4"}) {
    SCOPED_TRACE(name);
    const std::string p = dir.file(name);
    auto info = probe_media(p);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), EngineError::cant_read(name));
    auto r = VideoReader::open(p, 64, 36, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), EngineError::cant_read(name));
  }
  // A file cut short with its index at the front: the probe sees the index reach past the end;
  // read anyway, it fails naming the file where the data stops, never with a clean end.
  EXPECT_EQ(probe_media(dir.file("cut.mp4")).error(), EngineError::cant_read("cut.mp4"));
  auto cut = VideoReader::open(dir.file("cut.mp4"), 64, 36, std::nullopt, std::nullopt);
  ASSERT_TRUE(cut.ok()) << cut.error().debug();
  int frames = 0;
  std::optional<EngineError> failed;
  for (;;) {
    auto f = (*cut)->next();
    if (!f.ok()) failed = f.error();
    if (!f.ok() || !f->has_value()) break;
    ++frames;
  }
  EXPECT_LT(frames, 20);
  EXPECT_EQ(failed, EngineError::cant_read("cut.mp4")) << (failed ? failed->debug() : "none");
  // Sound only: probed as sound, refused as a video.
  auto info = probe_media(sound_only);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->kind, MediaKind::Audio);
  EXPECT_EQ(info->fps, 0.0);
  EXPECT_EQ(info->w, 0u);
  EXPECT_EQ(info->h, 0u);
  EXPECT_TRUE(info->sound);
  EXPECT_NEAR(info->dur, 20 / 30.0, 0.05);
  EXPECT_EQ(VideoReader::open(sound_only, 64, 36, std::nullopt, std::nullopt).error(), EngineError::cant_read("sound.mp4"));
  // Missing and folders.
  EXPECT_EQ(probe_media(dir.file("gone.mp4")).error(), EngineError::missing("gone.mp4"));
  EXPECT_EQ(VideoReader::open(dir.path().string(), 64, 36, std::nullopt, std::nullopt).error(),
            EngineError::missing(dir.path().filename().string()));
}

// What the decoder could not decode whole is never handed out as a picture of the file. Damage
// among a video's first pictures: the file is not opened at all. Damage in a file that gave good
// pictures is passed over: a picture the decoder marks as damaged comes as the last good one
// before it, a packet it refuses gives no frame (the picture before it stays on), and the reader
// counts both.
TEST(BadFiles, DamageAtTheStartIsRefusedAndLaterDamageIsPassedOver) {
  TempDir dir;
  const std::string x264 = fixtures::write_x264_422_video(dir.path().string());
  const std::string first = fixtures::write_overwritten_slice_video(dir.path().string(), 0);
  const std::string ninth = fixtures::write_overwritten_slice_video(dir.path().string(), 8);
  const std::string onebad = fixtures::write_refused_picture_video(dir.path().string(), "onebad.mp4", 320, 180, 5.07);
  ASSERT_FALSE(first.empty() || ninth.empty() || onebad.empty());
  if (x264.empty()) std::printf("this machine's x264 writes 4:2:2 10-bit that decodes: that case is left out\n");
  for (const std::string& path : {x264, first}) {
    if (path.empty()) continue;
    const std::string name = std::filesystem::path(path).filename().string();
    SCOPED_TRACE(name);
    auto info = probe_media(path);  // the container itself is whole
    ASSERT_TRUE(info.ok()) << info.error().debug();
    EXPECT_EQ(info->kind, MediaKind::Video);
    const Status checked = first_frames_decode(path, 5);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), EngineError::cant_read(name));
    for (const DecodeThreads threads : {DecodeThreads::Shared, DecodeThreads::Alone}) {
      auto r = VideoReader::open(path, 320, 180, std::nullopt, std::nullopt, threads);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), EngineError::cant_read(name));
    }
  }
  struct Passed {
    const std::string& path;
    std::optional<double> start;
    int frames;             // handed out from the start (or the frame at it) to the end
    double damaged_t;       // the damaged picture's time
    bool stands_in;         // it comes as the picture before it, else not at all
  };
  const std::vector<Passed> cases = {
      {ninth, std::nullopt, 12, 8 / 30.0, true},
      {ninth, 0.1, 9, 8 / 30.0, true},
      {onebad, 4.9, 152, 152 / 30.0, false},
  };
  for (const Passed& c : cases) {
    for (const DecodeThreads threads : {DecodeThreads::Shared, DecodeThreads::Alone}) {
      SCOPED_TRACE(std::filesystem::path(c.path).filename().string() + (c.start ? " from " + std::to_string(*c.start) : "") +
                   (threads == DecodeThreads::Shared ? ", shared" : ", alone"));
      EXPECT_TRUE(first_frames_decode(c.path, 5).ok());
      auto r = VideoReader::open(c.path, 320, 180, std::nullopt, c.start, threads);
      ASSERT_TRUE(r.ok()) << r.error().debug();
      std::vector<VideoFrame> frames;
      for (;;) {
        auto f = (*r)->next();
        ASSERT_TRUE(f.ok()) << f.error().debug();
        if (!f->has_value()) break;
        frames.push_back(std::move(**f));
      }
      EXPECT_EQ((*r)->damaged_pictures(), 1u);
      ASSERT_EQ(static_cast<int>(frames.size()), c.frames);
      int stand_ins = 0;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const VideoFrame& f = frames[i];
        if (i > 0) {
          EXPECT_GT(f.t, frames[i - 1].t);
          EXPECT_GE(f.damaged_through, frames[i - 1].damaged_through);
        }
        // The count is on the frames decoded once the decoder told: a refused packet is told in
        // the order of the file, a few pictures from its own time.
        if (std::fabs(f.t - c.damaged_t) > 0.2) {
          EXPECT_EQ(f.damaged_through, f.t < c.damaged_t ? 0u : 1u) << f.t;
        }
        if (std::fabs(f.t - c.damaged_t) > 0.001) {
          EXPECT_FALSE(f.stands_in);
          continue;
        }
        ++stand_ins;
        EXPECT_TRUE(f.stands_in);
        ASSERT_GT(i, 0u);
        EXPECT_EQ(f.picture.bytes, frames[i - 1].picture.bytes);
      }
      EXPECT_EQ(stand_ins, c.stands_in ? 1 : 0);
    }
  }
  // Damage that runs on for longer than the picture before may stand for: the file reads up to
  // it, then is one this computer can't read.
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=6", "-c:v", "libx264", "-g", "30",
                            dir.file("whole.mp4")}));
  std::size_t second_one = 0;
  for (const auto& k : fixtures::packets_of(dir.file("whole.mp4")))
    if (std::fabs(k.t - 1.0) < 0.001) second_one = k.pos;
  const std::string noisy = fixtures::write_half_noise_copy(dir.file("whole.mp4"), dir.file("noisy.mp4"), second_one);
  ASSERT_FALSE(noisy.empty());
  EXPECT_TRUE(first_frames_decode(noisy, 5).ok());
  for (const DecodeThreads threads : {DecodeThreads::Shared, DecodeThreads::Alone}) {
    auto r = VideoReader::open(noisy, 320, 180, std::nullopt, std::nullopt, threads);
    ASSERT_TRUE(r.ok()) << r.error().debug();
    int pictures = 0;
    std::optional<EngineError> failed;
    for (int n = 0; n < 200 && !failed; ++n) {
      auto f = (*r)->next();
      if (!f.ok()) failed = f.error();
      else if (!f->has_value()) break;
      else ++pictures;
    }
    EXPECT_GE(pictures, 25);  // about its first second
    EXPECT_LT(pictures, 40);
    EXPECT_EQ(failed, EngineError::cant_read("noisy.mp4"));
  }
  // A whole video passes the check, and so does one shorter than the frames asked for.
  test::WriteSpec spec;
  spec.w = 64, spec.h = 36, spec.frames = 2;
  ASSERT_GT(test::write_video(dir.file("good.mp4"), spec), 0u);
  EXPECT_TRUE(first_frames_decode(dir.file("good.mp4"), 5).ok());
  // A transport stream cut inside a group of pictures reads from its first key frame on: what
  // comes before it is not taken for a damaged picture.
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=2", "-c:v", "libx265", "-x265-params",
                            "log-level=error:keyint=30", "-f", "mpegts", dir.file("whole.ts")}));
  const auto ts = test::read_bytes(dir.file("whole.ts"));
  const std::size_t from = ts.size() * 2 / 5 / 188 * 188;
  test::write_bytes(dir.file("cut.ts"), std::vector<std::uint8_t>(ts.begin() + static_cast<long>(from), ts.end()));
  EXPECT_TRUE(first_frames_decode(dir.file("cut.ts"), 5).ok());
  auto cut = VideoReader::open(dir.file("cut.ts"), 160, 90, std::nullopt, std::nullopt);
  ASSERT_TRUE(cut.ok()) << cut.error().debug();
  int frames = 0;
  for (;;) {
    auto f = (*cut)->next();
    ASSERT_TRUE(f.ok()) << f.error().debug();
    if (!f->has_value()) break;
    ++frames;
  }
  EXPECT_GE(frames, 20);
  EXPECT_EQ(first_frames_decode(dir.file("gone.mp4"), 5).error(), EngineError::missing("gone.mp4"));
}

TEST(Probe, EndingsOnlyChooseTheOrder) {
  TempDir dir;
  const std::string video = dir.file("v.mp4");
  test::WriteSpec spec;
  spec.w = 64, spec.h = 36, spec.frames = 5;
  ASSERT_GT(test::write_video(video, spec), 0u);
  const std::string png = dir.file("p.png");
  ASSERT_TRUE(test::ffmpeg({"-i", video, "-frames:v", "1", png}));
  // A video named like a photo, a picture named like a video, a name with no ending.
  std::filesystem::copy_file(video, dir.file("photo.JPG"));
  std::filesystem::copy_file(png, dir.file("clip.mp4"));
  std::filesystem::copy_file(video, dir.file(".mp4"));
  struct Case {
    const char* name;
    MediaKind kind;
  };
  for (const Case& c : {Case{"photo.JPG", MediaKind::Video}, Case{"clip.mp4", MediaKind::Image}, Case{".mp4", MediaKind::Video},
                        Case{"p.png", MediaKind::Image}}) {
    auto info = probe_media(dir.file(c.name));
    ASSERT_TRUE(info.ok()) << c.name;
    EXPECT_EQ(info->kind, c.kind) << c.name;
    EXPECT_EQ(info->w, 64u);
    EXPECT_EQ(info->h, 36u);
    if (c.kind == MediaKind::Image) {
      EXPECT_EQ(info->dur, 0.0);
      EXPECT_EQ(info->fps, 0.0);
      EXPECT_FALSE(info->sound);
    } else {
      EXPECT_NEAR(info->dur, 5 / 30.0, 0.02);
    }
  }
}

TEST(Probe, SoundFilesAreSoundEvenWithACoverPicture) {
  TempDir dir;
  const std::string cover = dir.file("cover.png");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1", cover}));
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5", "-i", cover, "-map",
                            "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic",
                            dir.file("song.mp3")}));
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2", "-ac", "1",
                            dir.file("voice.wav")}));
  struct Case {
    const char* name;
    double dur;
  };
  for (const Case& c : {Case{"song.mp3", 1.5}, Case{"voice.wav", 2.0}}) {
    SCOPED_TRACE(c.name);
    auto info = probe_media(dir.file(c.name));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->kind, MediaKind::Audio);
    EXPECT_TRUE(info->sound);
    EXPECT_EQ(info->w, 0u);
    EXPECT_EQ(info->h, 0u);
    EXPECT_EQ(info->fps, 0.0);
    EXPECT_NEAR(info->dur, c.dur, 0.06);
    // A cover picture is no video.
    EXPECT_EQ(VideoReader::open(dir.file(c.name), 64, 36, std::nullopt, std::nullopt).error(), EngineError::cant_read(c.name));
  }
}

}  // namespace
}  // namespace fenn
