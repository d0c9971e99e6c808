// Clip workers on tiny real media: which decoded frame each output frame shows, smooth slow
// motion, freezes, a video shorter than its clip, texts, the effects cache, and failures.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <thread>

#include "fenn-engine/export/clip_worker.h"
#include "fenn-engine/tests/export/fixtures.h"
#include "fenn-engine/tests/sound/fakes.h"

namespace fenn {
namespace {

namespace fs = std::filesystem;
using namespace fenn::testing;

// A PNG of w x h RGBA, transparent except an opaque block [x0, x1) x [y0, y1) of colour (r, g, b).
std::vector<std::uint8_t> rgba_png(int w, int h, int x0, int y0, int x1, int y1, std::uint8_t r = 200,
                                   std::uint8_t g = 100, std::uint8_t b = 50) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

class ClipWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Frame n is a flat grey of about 8 n: easy to tell apart and to mix.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=32x32:r=30:d=1,geq=lum='16+N*6':cb=128:cr=128", "-c:v",
                        "libx264", "-qp", "0", "-pix_fmt", "yuv420p", (*dir_ / "grey.mp4").string()}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "aac",
                        (*dir_ / "tone.m4a").string()}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=48x32", "-frames:v", "1", (*dir_ / "still.png").string()}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A 64 x 64 project at 30 fps with one clip on the main track.
  ExportRequest request(Clip c, const std::string& file) {
    ExportRequest r = small_request(64, 64, 64, 30);
    r.options.sound = false;
    if (!file.empty()) r.project.media.push_back(media("m", *dir_ / file));
    r.project.tracks[0].clips.push_back(std::move(c));
    return r;
  }

  // Runs the worker for the whole segment of the clip and gathers what it sent.
  std::vector<ClipFrame> run(const ExportRequest& r) {
    auto plan = build_export_plan(r, StopFlag{});
    EXPECT_TRUE(plan.ok()) << plan.error().debug();
    if (!plan.ok()) return {};
    EXPECT_EQ(plan->segments.size(), 1u);
    const Segment s = plan->segments[0];
    auto [tx, rx] = make_channel<ClipFrame>(s.end - s.first + 2);
    clip_worker(tx, *plan, StopFlag{}, s.track, s.clip, s.first, s.end);
    tx.reset();
    std::vector<ClipFrame> out;
    ClipFrame f;
    while (rx.recv_for(f, std::chrono::milliseconds(10)) == RecvStatus::Item) out.push_back(std::move(f));
    return out;
  }

  static int grey(const ClipFrame& f) {
    const Picture& p = *f.picture;
    return p.bytes[(p.height / 2) * p.stride + (p.width / 2) * 4 + 1];  // green of the middle pixel
  }

  static TempDir* dir_;
};
TempDir* ClipWorker::dir_ = nullptr;

TEST_F(ClipWorker, OneFramePerOutputFrameAtNormalSpeed) {
  auto frames = run(request(media_clip("c", ClipType::Video, "m", 0, 1), "grey.mp4"));
  ASSERT_EQ(frames.size(), 30u);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].kind, ClipFrameKind::Placed);
    EXPECT_GT(grey(frames[i]), grey(frames[i - 1])) << i;  // a new decoded frame every time
  }
}

TEST_F(ClipWorker, SmoothSlowMotionMixesTheFramesInBetween) {
  Clip c = media_clip("c", ClipType::Video, "m", 0, 1);
  c.speed = 0.5;
  c.smooth = true;
  auto smooth = run(request(c, "grey.mp4"));
  ASSERT_EQ(smooth.size(), 30u);
  for (std::size_t f = 1; f + 1 < smooth.size(); f += 2) {
    // Half-way between two decoded frames: their even mix.
    double mid = (grey(smooth[f - 1]) + grey(smooth[f + 1])) / 2.0;
    EXPECT_NEAR(grey(smooth[f]), mid, 1.0) << f;
    EXPECT_NE(grey(smooth[f]), grey(smooth[f - 1])) << f;
  }
  c.smooth = false;
  auto plain = run(request(c, "grey.mp4"));
  ASSERT_EQ(plain.size(), 30u);
  for (std::size_t f = 1; f < plain.size(); f += 2)
    EXPECT_EQ(plain[f].picture, plain[f - 1].picture) << f;  // each decoded frame shows twice, unmixed
  c.smooth = true;
  c.speed = 1;  // no mixing at full speed
  auto full = run(request(c, "grey.mp4"));
  for (std::size_t f = 1; f < full.size(); ++f) EXPECT_GT(grey(full[f]), grey(full[f - 1]));
}

TEST_F(ClipWorker, AFreezeShowsItsInPointOnce) {
  auto normal = run(request(media_clip("c", ClipType::Video, "m", 0, 1), "grey.mp4"));
  Clip c = media_clip("c", ClipType::Video, "m", 0, 1, 0.5);
  c.freeze = true;
  c.speed = 3;  // a freeze ignores its speed
  auto frozen = run(request(c, "grey.mp4"));
  ASSERT_EQ(frozen.size(), 30u);
  for (const auto& f : frozen) EXPECT_EQ(f.picture, frozen[0].picture);
  EXPECT_EQ(grey(frozen[0]), grey(normal[15]));
}

TEST_F(ClipWorker, ARampedClipShowsTheFileSecondsItsRampGives) {
  auto normal = run(request(media_clip("c", ClipType::Video, "m", 0, 1), "grey.mp4"));
  ASSERT_EQ(normal.size(), 30u);
  Clip c = media_clip("c", ClipType::Video, "m", 0, 1, 0.1);
  c.ramp = std::vector<Point>{{0, 1}, {1, 0.5}};
  auto ramped = run(request(c, "grey.mp4"));
  ASSERT_EQ(ramped.size(), 30u);
  const auto ramp = Ramp::from(*c.ramp);
  ASSERT_TRUE(ramp);
  int repeats = 0;
  for (std::size_t f = 0; f < ramped.size(); ++f) {
    const double src = ramp_time(*ramp, f / 30.0 + ramp->source_time(0.1));
    std::size_t n = 0;  // the last decoded frame at or before src + 0.001
    while (n + 1 < normal.size() && (n + 1) / 30.0 <= src + 0.001) ++n;
    EXPECT_EQ(grey(ramped[f]), grey(normal[n])) << f;
    if (f > 0 && ramped[f].picture == ramped[f - 1].picture) ++repeats;
  }
  EXPECT_GT(repeats, 0);  // slowing towards half speed shows some frames twice
}

TEST_F(ClipWorker, AVideoShorterThanItsClipHoldsItsLastFrame) {
  auto frames = run(request(media_clip("c", ClipType::Video, "m", 0, 2), "grey.mp4"));
  ASSERT_EQ(frames.size(), 60u);
  for (std::size_t f = 30; f < 60; ++f) EXPECT_EQ(frames[f].picture, frames[29].picture) << f;
}

TEST_F(ClipWorker, Failures) {
  struct Case {
    const char* name;
    std::string file;
    ClipType type;
    EngineError::Kind kind;
  };
  const Case cases[] = {
      {"a file with no picture", "tone.m4a", ClipType::Video, EngineError::Kind::CantRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frames = run(request(media_clip("c", c.type, "m", 0, 1), c.file));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, ClipFrameKind::Failure);
    ASSERT_TRUE(frames[0].error);
    EXPECT_EQ(frames[0].error->kind, c.kind) << frames[0].error->debug();
  }

  // The text's picture: absent, or not a picture.
  Clip t = media_clip("t", ClipType::Text, "", 0, 1);
  t.media.reset();
  ExportRequest r = request(t, "");
  r.texts["t"] = {1, 2, 3};
  auto bad = run(r);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].error->display(), "The picture of a text can't be read.");
}

TEST_F(ClipWorker, TextsAreTrimmedAndPlacedOnTheCanvas) {
  Clip t = media_clip("t", ClipType::Text, "", 0, 0.2);
  t.media.reset();
  ExportRequest r = request(t, "");
  r.texts["t"] = rgba_png(32, 16, 10, 5, 20, 10);  // canvas 64 x 64: sx 2, sy 4
  auto frames = run(r);
  ASSERT_EQ(frames.size(), 6u);
  const ClipFrame& f = frames[0];
  EXPECT_EQ(f.kind, ClipFrameKind::Canvas);
  EXPECT_EQ(f.origin, (ClipXY{20, 20}));
  EXPECT_EQ(f.scale, (ClipXY{2, 4}));
  ASSERT_EQ(f.picture->width, 10u);
  ASSERT_EQ(f.picture->height, 5u);
  EXPECT_EQ(f.picture->bytes[0], 50);   // blue first
  EXPECT_EQ(f.picture->bytes[2], 200);  // red third
  EXPECT_FALSE(f.picture->opaque);
  for (const auto& g : frames) EXPECT_EQ(g.picture, f.picture);  // one shared picture

  r.texts["t"] = rgba_png(32, 16, 0, 0, 0, 0);  // fully transparent
  auto empty = run(r);
  EXPECT_EQ(empty[0].picture->width, 1u);
  EXPECT_EQ(empty[0].picture->height, 1u);
  EXPECT_EQ(empty[0].origin, (ClipXY{0, 0}));
}

TEST_F(ClipWorker, AKeyedTextDrawnSmallIsShrunkFirst) {
  struct Case {
    double keyed_scale;
    std::uint32_t want_w;
  };
  const Case cases[] = {{1.0, 10}, {1.2, 20}};  // drawn at 2: 0.5 of it is shrunk, 0.6 is not
  for (const auto& c : cases) {
    Clip t = media_clip("t", ClipType::Text, "", 0, 0.1);
    t.media.reset();
    t.keys = Keys{};
    t.keys->scale = {{0, c.keyed_scale, Ease::Linear}};
    ExportRequest r = request(t, "");
    r.texts["t"] = rgba_png(64, 32, 4, 8, 24, 18);
    r.textScales["t"] = 2.0;
    auto frames = run(r);
    ASSERT_FALSE(frames.empty());
    const ClipFrame& f = frames[0];
    EXPECT_EQ(f.kind, ClipFrameKind::Placed);
    EXPECT_TRUE(f.keyed);
    EXPECT_EQ(f.picture->width, c.want_w);
    EXPECT_EQ(f.size, (ClipXY{20, 10}));
    EXPECT_EQ(f.offset, (ClipXY{(4 + 24) / 2.0 - 32, (8 + 18) / 2.0 - 16}));
    EXPECT_EQ(f.drawn_scale, 2.0);
  }
}

TEST_F(ClipWorker, EffectsRunOnceWhileNothingMoves) {
  Clip still = media_clip("c", ClipType::Image, "m", 0, 0.3);
  Hide h;
  h.box = {0.5, 0.5, 0.4, 0.4};
  still.hides = std::vector<Hide>{h};
  auto frames = run(request(still, "still.png"));
  ASSERT_EQ(frames.size(), 9u);
  for (const auto& f : frames) EXPECT_EQ(f.picture, frames[0].picture);

  Clip moving = still;
  Hide m = h;
  m.keys = std::vector<BoxKey>{{0, {0.2, 0.5, 0.3, 0.3}}, {0.3, {0.8, 0.5, 0.3, 0.3}}};
  moving.hides = std::vector<Hide>{m};
  auto moved = run(request(moving, "still.png"));
  ASSERT_EQ(moved.size(), 9u);
  for (std::size_t i = 1; i < moved.size(); ++i) EXPECT_NE(moved[i].picture, moved[i - 1].picture) << i;
}

// The worker reuses the buffers of pictures nobody holds any more: here the receiver lets go of
// two frames in three as they come (their buffers go back while the worker runs) and keeps the
// third. Every frame must arrive with the bytes of a run that holds them all, and the kept ones
// must still have them at the end.
TEST_F(ClipWorker, ReusedBuffersNeverChangeAPictureStillHeld) {
  Clip mixed = media_clip("c", ClipType::Video, "m", 0, 1);
  mixed.speed = 0.5;
  mixed.smooth = true;  // decoded and mixed pictures
  Clip hidden = mixed;
  Hide h;
  h.keys = std::vector<BoxKey>{{0, {0.2, 0.5, 0.3, 0.3}}, {0.5, {0.8, 0.5, 0.3, 0.3}}};
  hidden.hides = std::vector<Hide>{h};  // and an effects picture every frame
  for (const Clip& c : {mixed, hidden}) {
    const ExportRequest r = request(c, "grey.mp4");
    const std::vector<ClipFrame> all = run(r);
    ASSERT_EQ(all.size(), 30u);

    auto plan = build_export_plan(r, StopFlag{});
    ASSERT_TRUE(plan.ok());
    const Segment s = plan->segments[0];
    auto [tx, rx] = make_channel<ClipFrame>(2);
    std::vector<std::vector<std::uint8_t>> arrived;
    std::vector<std::pair<std::size_t, SharedPicture>> kept;
    std::thread receiver([&, rx = std::move(rx)]() mutable {
      ClipFrame f;
      while (rx.recv_for(f, std::chrono::milliseconds(10)) != RecvStatus::Closed) {
        if (!f.picture) continue;
        arrived.push_back(f.picture->bytes);
        if (arrived.size() % 3 == 0) kept.emplace_back(arrived.size() - 1, f.picture);
        f = ClipFrame();
      }
    });
    clip_worker(tx, *plan, StopFlag{}, s.track, s.clip, s.first, s.end);
    tx.reset();
    receiver.join();

    const bool hides = c.hides.has_value();
    ASSERT_EQ(arrived.size(), all.size()) << hides;
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(arrived[i], all[i].picture->bytes) << hides << " " << i;
    ASSERT_EQ(kept.size(), 10u);
    for (const auto& [i, p] : kept) EXPECT_EQ(p->bytes, all[i].picture->bytes) << hides << " " << i;
  }
}

TEST(ClipWorkerSums, PicturePoolHandsOutOnlyBuffersNobodyHolds) {
  auto pool = PicturePool::make();
  SharedPicture held = pool->share(pool->take(4, 4));
  const std::uint8_t* held_at = held->bytes.data();
  Picture other = pool->take(4, 4);
  EXPECT_NE(other.bytes.data(), held_at);
  EXPECT_EQ(other.bytes.size(), 64u);
  pool->give(std::move(other));
  held.reset();  // back in the pool, beside the one given
  EXPECT_EQ(pool->kept(), 2u);
  Picture a = pool->take(4, 4), b = pool->take(4, 4);
  EXPECT_TRUE(a.bytes.data() == held_at || b.bytes.data() == held_at);
  EXPECT_EQ(pool->kept(), 0u);
  // A picture outliving the pool's last other owner still finds its way back.
  std::weak_ptr<PicturePool> gone = pool;
  SharedPicture last = pool->share(std::move(a));
  pool.reset();
  EXPECT_FALSE(gone.expired());
  last.reset();
  EXPECT_TRUE(gone.expired());
}

TEST(ClipWorkerSums, WorkSizeAndEffectsJob) {
  MediaInfo info;
  info.w = 1920;
  info.h = 1080;
  Clip c;
  c.fit = Fit::Fit;
  auto fit = clip_work_size(c, info, 1080, 1920);
  EXPECT_DOUBLE_EQ(fit.w, 1080);
  EXPECT_DOUBLE_EQ(fit.h, 607.5);
  c.fit = Fit::Fill;
  c.crop = {0.6, 0, 0.6, 0};  // l + r past 1: a 0.001 sliver
  auto sliver = clip_work_size(c, info, 1080, 1920);
  EXPECT_TRUE(std::isfinite(sliver.w) && sliver.w > 0);
  c.keys = Keys{};
  c.keys->scale = {{0, -1, Ease::Linear}, {1, -2, Ease::Linear}};  // all below 0: scale 0
  EXPECT_EQ(clip_work_size(c, info, 1080, 1920).w, 0);

  Clip fx;
  EXPECT_FALSE(fx_job_at(fx, 0).has_value());
  fx.fx = Fx{150, std::nan(""), 0, 30, 0};
  auto job = fx_job_at(fx, 0);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->blur, 1.0);
  EXPECT_EQ(job->sharpen, 0.0);
  EXPECT_EQ(job->glow, 0.3);
  Hide h;
  h.box = {0.5, 0.5, 0.1, 0.1};
  fx.hides = std::vector<Hide>(10, h);
  EXPECT_EQ(fx_job_at(fx, 0)->boxes.size(), 8u);
}

TEST(ClipWorkerSums, PicturesAndSoundFollowOneSpeed) {
  // The file second a clip's picture shows at an output frame, and the file frame its sound
  // plays then (from a source whose samples count its frames), for speeds in and outside 0.25..4.
  test::FakeFiles files;
  files.files["a.wav"] = {test::counting(), 60 * 48000};
  const ExportPlan plan;  // 30 frames a second from the timeline's start
  for (double speed : {8.0, 0.1, -1.0, 2.0, 1e300, 0.5}) {
    SCOPED_TRACE(speed);
    Clip c = test::sound_clip("a", 0, 3, 1.0);
    c.type = ClipType::Video;
    c.speed = speed;
    Mixer m = collect_sound_sources({test::track(TrackKind::Main, {c})}, test::media_of({"a"}), files.opener(),
                                    &make_delay_only_suppressor);
    const auto out = test::render(m, 3 * 48000);
    ASSERT_EQ(out.size(), 2u * 3 * 48000);
    for (std::uint64_t f : {15u, 45u, 80u}) {
      const double heard_s = double(out[2 * f * 1600]) * 1048576.0 / 48000;
      EXPECT_NEAR(clip_source_time(c, std::nullopt, plan, f), heard_s, 0.07) << "frame " << f;
    }
  }
}

TEST(ClipWorkerSums, MixIsInTwoHundredFiftySixths) {
  Picture a = Picture::blank(1, 1), b = Picture::blank(1, 1);
  a.bytes = {0, 100, 255, 255};
  b.bytes = {255, 200, 0, 255};
  a.opaque = b.opaque = true;
  Picture m = mix_pictures(a, b, 128);
  EXPECT_EQ(m.bytes, (std::vector<std::uint8_t>{128, 150, 128, 255}));
  EXPECT_TRUE(m.opaque);
  // Every byte by the formula, at the ends of the weights and across a row's whole blocks of
  // sixteen bytes and its tail, into a reused buffer of stale bytes.
  Picture c = Picture::blank(7, 3), d = Picture::blank(7, 3);
  for (std::size_t i = 0; i < c.bytes.size(); ++i) {
    c.bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    d.bytes[i] = static_cast<std::uint8_t>(255 - i * 53);
  }
  Picture into = Picture::blank(7, 3);
  for (unsigned w : {1u, 77u, 128u, 255u, 256u}) {
    std::fill(into.bytes.begin(), into.bytes.end(), std::uint8_t{0xEE});
    mix_pictures(c, d, w, into);
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
      ASSERT_EQ(into.bytes[i], ((256 - w) * c.bytes[i] + w * d.bytes[i] + 128) >> 8) << w << " " << i;
  }
}

TEST(ClipWorkThreads, AtMostEightProcessors) {
  const std::pair<unsigned, unsigned> cases[] = {{0, 4}, {1, 1}, {2, 2}, {7, 7}, {8, 8}, {15, 8}, {64, 8}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(clip_work_threads(processors), threads) << processors;
}

}  // namespace
}  // namespace fenn
