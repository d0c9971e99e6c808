// Real exports of tiny projects, probed back with ffprobe; loudness read by ffmpeg's own meter;
// stops, files that appear meanwhile and full disks, and what each leaves on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <regex>

#include "fenn-engine/export/job.h"
#include "fenn-engine/export/no_replace.h"
#include "fenn-engine/export/save_frame.h"
#include "fenn-engine/io/testing/damaged_video.h"
#include "fenn-engine/io/video_reader.h"
#include "fenn-engine/tests/export/fixtures.h"
#include "fenn-engine/tests/export/small_disk.h"

namespace fenn {
namespace {

namespace fs = std::filesystem;
using namespace fenn::testing;
using fixtures::write_overwritten_slice_video;
using fixtures::write_x264_422_video;

class ExportJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(make_video(*dir_ / "clip.mp4", 2.0, 64, 64, 30, true));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path clip_path() { return *dir_ / "clip.mp4"; }

  // A 9:16 project with the test clip on the main track for `seconds`, exported at short 64.
  static ExportRequest request(const fs::path& out, double seconds) {
    ExportRequest r = small_request(1080, 1920, 64, 30);
    r.project.media.push_back(media("m", clip_path()));
    r.project.tracks[0].clips.push_back(media_clip("c", ClipType::Video, "m", 0, seconds));
    r.output = out;
    return r;
  }

  static TempDir* dir_;
};
TempDir* ExportJob::dir_ = nullptr;

// Wraps the real writer to act at a given moment of the export.
struct HookedEncoder : Encoder {
  std::unique_ptr<Encoder> inner;
  std::function<void(std::uint64_t)> on_frame;
  std::function<void()> before_finish;
  Result<EncoderReady> ready() override { return inner->ready(); }
  Status write_frame(std::uint64_t n, const Picture& p) override {
    if (on_frame) on_frame(n);
    return inner->write_frame(n, p);
  }
  Status write_sound(std::span<const float> s) override { return inner->write_sound(s); }
  Status flush() override { return inner->flush(); }
  Result<std::uint64_t> finish() override {
    if (before_finish) before_finish();
    return inner->finish();
  }
};

ExportServices hooked(std::function<void(HookedEncoder&)> set) {
  ExportServices s = default_export_services();
  s.start_encoder = [set](const std::string& path, const EncoderSettings& es,
                          unsigned threads) -> Result<std::unique_ptr<Encoder>> {
    FENN_TRY_ASSIGN(auto real, start_sink_writer(path, es, threads));
    auto h = std::make_unique<HookedEncoder>();
    h->inner = std::move(real);
    set(*h);
    return std::unique_ptr<Encoder>(std::move(h));
  };
  return s;
}

std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(ExportJob, H264AndHevcWithAndWithoutSoundProbeBackAsAsked) {
  struct Case {
    Codec codec;
    bool sound;
    std::uint32_t fps;
    double seconds;
    const char* want_codec;
  };
  // At 2 frames a second the sound ahead of the pictures stops short of the end; the last
  // blocks still reach the file.
  const Case cases[] = {{Codec::H264, true, 30, 1.0, "h264"}, {Codec::Hevc, false, 30, 1.0, "hevc"},
                        {Codec::H264, true, 2, 2.0, "h264"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want_codec) + " at " + std::to_string(c.fps));
    TempDir out;
    ExportRequest r = request(out / "v.mp4", c.seconds);
    r.options.codec = c.codec;
    r.options.sound = c.sound;
    r.options.fps = c.fps;
    std::vector<Progress> reports;
    auto res = export_video(r, StopFlag{}, [&](const Progress& p) { reports.push_back(p); });
    ASSERT_TRUE(res.ok()) << res.error().debug();
    EXPECT_EQ(res->file, out / "v.mp4");
    EXPECT_EQ(res->seconds, c.seconds);
    EXPECT_EQ(res->bytes, fs::file_size(out / "v.mp4"));
    EXPECT_EQ(files_in(out.path()), 1u);  // no ".part" left

    auto probe = ffprobe(out / "v.mp4");
    const auto* v = stream_of(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value("codec_name", ""), c.want_codec);
    EXPECT_EQ(v->value("width", 0), 64);
    EXPECT_EQ(v->value("height", 0), 114);
    EXPECT_EQ(v->value("nb_read_frames", ""), std::to_string(static_cast<int>(c.fps * c.seconds)));
    EXPECT_NEAR(std::stod(probe["format"].value("duration", "0")), c.seconds, 0.06);
    const auto* a = stream_of(probe, "audio");
    EXPECT_EQ(a != nullptr, c.sound);
    if (a) {
      EXPECT_EQ(a->value("sample_rate", ""), "48000");
      EXPECT_NEAR(std::stod(a->value("duration", "0")), c.seconds, 0.05);
    }

    // Progress: 0 first, 1 last, never going back.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().part, 0.0);
    EXPECT_EQ(reports.back().part, 1.0);
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].part, reports[i - 1].part);
  }
}

TEST_F(ExportJob, LoudnessTargetIsMetByAnIndependentMeter) {
  TempDir out;
  ExportRequest r = request(out / "loud.mp4", 2.0);
  r.options.loudness = -14.0;
  std::vector<double> parts;
  auto res = export_video(r, StopFlag{}, [&](const Progress& p) { parts.push_back(p.part); });
  ASSERT_TRUE(res.ok()) << res.error().debug();
  // The loudness passes land within 0.1 LU of the target on the mix (the sound tests measure
  // that with libebur128), and the AAC encoding moves it by a few hundredths (-14.05 here):
  // loudnorm's meter reads the integrated loudness to 0.01 LU.
  const std::string measured = output_of("ffmpeg -nostdin -hide_banner -i " + quoted(out / "loud.mp4") +
                                         " -af loudnorm=print_format=json -f null -");
  std::smatch lm;
  ASSERT_TRUE(std::regex_search(measured, lm, std::regex(R"re("input_i" : "(-?[0-9.]+)")re"))) << measured;
  EXPECT_NEAR(std::stod(lm[1]), -14.0, 0.1) << measured;
  std::string text = output_of("ffmpeg -nostdin -hide_banner -i " + quoted(out / "loud.mp4") +
                               " -af ebur128=peak=true -f null -");
  auto summary = text.find("Summary:");
  ASSERT_NE(summary, std::string::npos) << text;
  text = text.substr(summary);
  std::smatch pk;
  ASSERT_TRUE(std::regex_search(text, pk, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) << text;
  EXPECT_LT(std::stod(pk[1]), -0.5) << text;  // the limiter's -1 dBTP ceiling, after AAC
}

TEST_F(ExportJob, AStopDuringTheFramesLeavesNothing) {
  TempDir out;
  StopFlag stop;
  ExportRequest r = request(out / "v.mp4", 2.0);
  bool part_seen = false;
  auto services = hooked([&](HookedEncoder& h) {
    h.on_frame = [&](std::uint64_t n) {
      if (n == 10) {
        part_seen = fs::exists(out / "v.mp4.part");
        stop.set();
      }
    };
  });
  auto res = export_video(r, stop, {}, services);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().display(), "Stopped.");
  EXPECT_TRUE(part_seen);
  EXPECT_EQ(files_in(out.path()), 0u);
}

TEST_F(ExportJob, AStopBeforeTheStartOrDuringTheLoudnessPassesWritesNothing) {
  TempDir out;
  StopFlag stop;
  stop.set();
  EXPECT_EQ(export_video(request(out / "v.mp4", 1.0), stop, {}).error().kind, EngineError::Kind::Stopped);

  StopFlag later;
  ExportRequest r = request(out / "v.mp4", 2.0);
  r.options.loudness = -14.0;
  auto res = export_video(r, later, [&](const Progress& p) {
    if (p.part == 0.0) later.set();  // the report just before the passes
  });
  EXPECT_EQ(res.error().kind, EngineError::Kind::Stopped);
  EXPECT_EQ(files_in(out.path()), 0u);
}

TEST_F(ExportJob, AFileThatAppearsUnderTheFinalNameIsKeptAndTheVideoTakesTheNextName) {
  TempDir out;
  const fs::path x = out / "20261220-140509 Trip.mp4";
  auto services = hooked([&](HookedEncoder& h) {
    h.before_finish = [&] { std::ofstream(x) << "someone else's"; };
  });
  auto res = export_video(request(x, 1.0), StopFlag{}, {}, services);
  ASSERT_TRUE(res.ok()) << res.error().debug();
  EXPECT_EQ(res->file, out / "20261220-140509 Trip-2.mp4");
  EXPECT_EQ(fs::file_size(x), std::string("someone else's").size());
  EXPECT_GT(fs::file_size(res->file), 1000u);
  EXPECT_EQ(files_in(out.path()), 2u);
}

TEST_F(ExportJob, RefusalsBeforeAnythingIsWritten) {
  TempDir out;
  std::ofstream(out / "taken.mp4") << "x";
  auto taken = export_video(request(out / "taken.mp4", 1.0), StopFlag{}, {});
  EXPECT_EQ(taken.error().display(), "There is already a file called taken.mp4.");

  ExportServices tiny = default_export_services();
  tiny.free_bytes = [](const fs::path&) -> std::optional<std::uint64_t> { return 50'000'000; };
  auto full = export_video(request(out / "v.mp4", 1.0), StopFlag{}, {}, tiny);
  EXPECT_EQ(full.error().display(), "There is not enough free space on the disk.");

  EXPECT_EQ(files_in(out.path()), 1u);  // only taken.mp4

  // A folder that was removed is made again.
  auto made = export_video(request(out / "new" / "deeper" / "v.mp4", 1.0), StopFlag{}, {});
  ASSERT_TRUE(made.ok()) << made.error().debug();
  EXPECT_TRUE(fs::exists(out / "new" / "deeper" / "v.mp4"));
}

// Damaged files as people have them, made here: a phone clip with one picture its decoder
// refuses, a clip with one picture its decoder patches up, files whose first pictures don't
// decode, and files half of whose data is noise. A damaged picture in a file that reads shows
// the picture before it and the export says so; a file whose start doesn't decode, or most of
// whose pictures are damaged, fails naming it, leaving nothing on disk.
TEST_F(ExportJob, DamagedPicturesShowThePictureBeforeOrFailNamingTheFile) {
  TempDir media_dir, out;
  const std::string d = media_dir.path().string();
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=10", "-f", "lavfi", "-i", "sine=d=10", "-c:v",
                      "libx264", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", d + "/whole.mp4"}));
  std::size_t second_one = 0;  // where the data of the second second begins
  for (const auto& k : fixtures::packets_of(d + "/whole.mp4"))
    if (std::fabs(k.t - 1.0) < 0.001) second_one = k.pos;
  ASSERT_GT(second_one, 4000u);
  struct Case {
    std::string path;
    bool opens;                              // its first pictures decode: brought in at import
    std::optional<std::uint64_t> damaged;    // pictures shown as the one before; none: it fails
    double seconds;
    bool frame_at_5 = false;                 // failing, a saved frame at 5 s is still a picture
  };
  const std::vector<Case> cases = {
      {fixtures::write_refused_picture_video(d, "onebad.mp4", 1280, 720, 5.07), true, 1, 10},
      {write_overwritten_slice_video(d, 8), true, 1, 0.4},
      {write_overwritten_slice_video(d, 0), false, std::nullopt, 0.4},
      {write_x264_422_video(d), false, std::nullopt, 0.34},
      {fixtures::write_half_noise_copy(d + "/whole.mp4", d + "/damaged_noise.mp4", 4000), false, std::nullopt, 10},
      {fixtures::write_half_noise_copy(d + "/whole.mp4", d + "/damaged_later.mp4", second_one), true, std::nullopt, 10},
      // Two pictures of every three refused after its first second: never a long run, but most.
      {fixtures::write_refused_pictures_video(d, "mostly.mp4", 320, 180,
                                              [](double t) { return t > 1 && std::lround(t * 30) % 3 != 0; }),
       true, std::nullopt, 10, true},
  };
  for (const Case& c : cases) {
    if (c.path.empty() && c.seconds == 0.34) continue;  // this machine's x264 writes a file that decodes
    ASSERT_FALSE(c.path.empty());
    const std::string name = fs::path(c.path).filename().string();
    SCOPED_TRACE(name);
    EXPECT_EQ(first_frames_decode(c.path, 5).ok(), c.opens);
    ExportRequest r = small_request(1280, 720, 64, 30);
    r.project.media.push_back(media("m", c.path));
    r.project.tracks[0].clips.push_back(media_clip("c", ClipType::Video, "m", 0, c.seconds));
    r.output = out / "v.mp4";
    auto res = export_video(r, StopFlag{}, {});
    if (!c.damaged) {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error().display(), "This computer can't read " + name + ".");
      EXPECT_EQ(files_in(out.path()), 0u);
      auto png = save_frame_png(r, 0.3, StopFlag{});
      if (c.opens) {
        EXPECT_TRUE(png.ok());  // its good start is still a picture
        png = save_frame_png(r, 5.0, StopFlag{});
        if (c.frame_at_5) {
          EXPECT_TRUE(png.ok());
          continue;
        }
      }
      ASSERT_FALSE(png.ok());
      EXPECT_EQ(png.error().display(), "This computer can't read " + name + ".");
      continue;
    }
    ASSERT_TRUE(res.ok()) << res.error().debug();
    EXPECT_EQ(res->damaged, (std::vector<DamagedFile>{{name, *c.damaged}}));
    const auto probe = ffprobe(res->file);
    const auto* v = stream_of(probe, "video");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value("nb_read_frames", ""), std::to_string(static_cast<int>(std::round(c.seconds * 30))));
    fs::remove(res->file);
  }
  // A saved frame at the refused picture is the picture before it.
  ExportRequest r = small_request(1280, 720, 64, 30);
  r.project.media.push_back(media("m", cases[0].path));
  r.project.tracks[0].clips.push_back(media_clip("c", ClipType::Video, "m", 0, 10));
  auto before = save_frame_png(r, 151.5 / 30, StopFlag{});
  auto at = save_frame_png(r, 152.5 / 30, StopFlag{});
  auto after = save_frame_png(r, 153.5 / 30, StopFlag{});
  ASSERT_TRUE(before.ok() && at.ok() && after.ok());
  EXPECT_EQ(*at, *before);
  EXPECT_NE(*after, *before);
}

TEST_F(ExportJob, AFullDisk) {
  TempDir out;
  const fs::path disk = out / "disk";
  fs::create_directories(disk);
  auto failure = on_small_disk(disk, "256k", [&]() -> std::string {
    const std::string full = "There is not enough free space on the disk.";
    // Found by the free-space check: refused before any pass or file.
    ExportRequest r = request(disk / "v.mp4", 2.0);
    r.options.loudness = -14.0;
    auto refused = export_video(r, StopFlag{}, {});
    if (refused.ok() || refused.error().display() != full)
      return "refused: " + (refused.ok() ? std::string("made") : refused.error().debug());
    if (files_in(disk) != 0) return "refused: files left";

    // A disk that fills while the video is written: the writer's error, and no ".part" left.
    ExportServices blind = default_export_services();
    blind.free_bytes = [](const fs::path&) -> std::optional<std::uint64_t> { return std::nullopt; };
    ExportRequest big = request(disk / "v.mp4", 2.0);
    big.options.short_side = 720;
    big.options.quality = Quality::Best;
    auto filled = export_video(big, StopFlag{}, {}, blind);
    if (filled.ok() || filled.error().display() != full)
      return "filled: " + (filled.ok() ? std::string("made") : filled.error().debug());
    if (files_in(disk) != 0) return "filled: files left";
    return "";
  });
  if (!failure) GTEST_SKIP() << "no small disk can be mounted here";
  EXPECT_EQ(*failure, "");
}

TEST(ExportJobSums, Bitrate) {
  struct Case {
    Quality q;
    Codec c;
    std::uint32_t w, h, fps, want;
  };
  const Case cases[] = {
      {Quality::Good, Codec::H264, 1080, 1920, 30, 10000000}, {Quality::Good, Codec::Hevc, 1080, 1920, 30, 6000000},
      {Quality::Good, Codec::H264, 720, 1280, 30, 5019319},   {Quality::Best, Codec::H264, 2160, 3840, 60, 98491553},
      {Quality::Small, Codec::H264, 1080, 1920, 30, 4000000},
  };
  for (const auto& c : cases) EXPECT_EQ(export_bitrate(c.q, c.c, c.w, c.h, c.fps), c.want) << c.w << "x" << c.h;
  EXPECT_EQ(export_needed_bytes(10000000, 60), 253840000.0);
}

TEST(ExportJobFiles, PartFilesAndTheirLeftoversAreRemoved) {
  TempDir dir;
  for (auto name : {"v.mp4.part", "v.mp4.part.sb-1234", "v.mp4.part.sb-x", "v.mp4", "w.mp4.part.sb-1"})
    std::ofstream(dir / name) << "x";
  remove_part_files(dir / "v.mp4.part");
  EXPECT_FALSE(fs::exists(dir / "v.mp4.part"));
  EXPECT_FALSE(fs::exists(dir / "v.mp4.part.sb-1234"));
  EXPECT_FALSE(fs::exists(dir / "v.mp4.part.sb-x"));
  EXPECT_TRUE(fs::exists(dir / "v.mp4"));
  EXPECT_TRUE(fs::exists(dir / "w.mp4.part.sb-1"));
  remove_part_files(dir / "none" / "x.part");  // nothing there: nothing happens
}

// Both ways of moving without replacing: the no-replace rename, and the link and unlink used
// where a file system has no such rename.
TEST(ExportJobFiles, MovesNeverReplaceAFile) {
  using Mover = int (*)(const char*, const char*);
  for (Mover move : {Mover{move_no_replace}, Mover{link_then_unlink}}) {
    TempDir dir;
    std::ofstream(dir / "ours.part") << "ours";
    std::ofstream(dir / "theirs.mp4") << "theirs";
    EXPECT_EQ(move((dir / "ours.part").c_str(), (dir / "theirs.mp4").c_str()), EEXIST);
    EXPECT_EQ(fs::file_size(dir / "theirs.mp4"), 6u);
    EXPECT_TRUE(fs::exists(dir / "ours.part"));
    EXPECT_EQ(move((dir / "ours.part").c_str(), (dir / "free.mp4").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "ours.part"));
    EXPECT_EQ(fs::file_size(dir / "free.mp4"), 4u);
    EXPECT_EQ(move((dir / "gone.part").c_str(), (dir / "x.mp4").c_str()), ENOENT);
  }
}

TEST(ExportJobFiles, NextNumberedName) {
  EXPECT_EQ(next_numbered_name("/a/b.mp4"), fs::path("/a/b-2.mp4"));
  EXPECT_EQ(next_numbered_name("/a/b-2.mp4"), fs::path("/a/b-3.mp4"));
  EXPECT_EQ(next_numbered_name("/a/Take-01.mp4"), fs::path("/a/Take-01-2.mp4"));
  EXPECT_EQ(next_numbered_name("/a/b-999.mp4"), std::nullopt);
}

}  // namespace
}  // namespace fenn
