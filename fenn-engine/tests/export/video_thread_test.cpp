// The video thread with stand-in clip workers (start-ahead, failures, stop, an early end of the
// main loop), and saving one frame as a PNG through the real thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

#include "fenn-engine/export/png_read.h"
#include "fenn-engine/export/save_frame.h"
#include "fenn-engine/export/video_thread.h"
#include "fenn-engine/tests/export/fixtures.h"

namespace fenn {
namespace {

namespace fs = std::filesystem;
using namespace fenn::testing;

ExportRequest two_clips() {
  ExportRequest r = small_request(64, 64, 64, 30);
  r.options.sound = false;
  Media m;
  m.id = "m";
  m.path = "/nowhere/still.png";
  r.project.media.push_back(m);
  r.project.tracks[0].clips.push_back(media_clip("a", ClipType::Image, "m", 0, 1));
  r.project.tracks[0].clips.push_back(media_clip("b", ClipType::Image, "m", 4, 1));  // starts at frame 120
  return r;
}

ExportPlan plan_of(const ExportRequest& r) {
  ProbeFn probe = [](const std::string&) -> Result<MediaInfo> {
    MediaInfo i;
    i.kind = MediaKind::Image;
    i.w = 8;
    i.h = 8;
    return i;
  };
  auto p = build_export_plan(r, StopFlag{}, probe);
  EXPECT_TRUE(p.ok());
  return std::move(*p);
}

ClipFrame solid() {
  auto p = std::make_shared<Picture>(Picture::blank(8, 8));
  std::fill(p->bytes.begin(), p->bytes.end(), 255);
  p->opaque = true;
  ClipFrame f;
  f.picture = p;
  return f;
}

// Drives the video thread and gathers its pictures (a large frame queue: nothing waits).
struct Drive {
  Status result;
  std::vector<Picture> frames;
};
Drive drive(const ExportPlan& plan, const StopFlag& stop, const WorkerFn& worker, std::size_t keep = 1000) {
  Drive d;
  ThreadScope scope;
  auto [tx, rx] = make_channel<Picture>(keep);
  auto [btx, brx] = make_channel<Picture>(1);
  d.result = video_thread(plan, scope, tx, brx, stop, worker);
  tx.reset();
  Picture p;
  while (rx.recv_for(p, std::chrono::milliseconds(1)) == RecvStatus::Item) d.frames.push_back(std::move(p));
  return d;
}

TEST(VideoThread, StartsEachWorkerAboutASecondAheadAndComposesEveryFrame) {
  ExportRequest r = two_clips();
  ExportPlan plan = plan_of(r);
  ASSERT_EQ(plan.count, 150u);
  // Frames taken here so far, seen from the workers as they start. This side stops taking
  // frames at kHeld until clip b's worker has started: the video thread can then run at most
  // a few frames on, so how late the worker's thread gets going makes no difference.
  constexpr std::uint64_t kHeld = 87;
  std::atomic<std::uint64_t> sent{0};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> started;  // (clip, frames taken)
  std::mutex mu;
  std::condition_variable started_cv;
  WorkerFn worker = [&](ClipSender& tx, const Segment& s) {
    {
      std::lock_guard lk(mu);
      started.push_back({s.clip, sent.load()});
    }
    started_cv.notify_all();
    for (auto f = s.first; f < s.end; ++f)
      if (!tx.send(solid())) return;
  };
  ThreadScope scope;
  auto [tx, rx] = make_channel<Picture>(2);
  auto [btx, brx] = make_channel<Picture>(8);
  Status result;
  // The bindings go in by explicit reference: clang 14 can't capture structured bindings.
  std::thread composer([&result, &plan, &scope, &worker, &tx = tx, &brx = brx] {
    result = video_thread(plan, scope, tx, brx, StopFlag{}, worker);
    tx.reset();
  });
  Picture p;
  std::uint64_t n = 0;
  bool b_started = false;
  for (;;) {
    const RecvStatus got = rx.recv_for(p, std::chrono::milliseconds(50));
    if (got == RecvStatus::Closed) break;
    if (got == RecvStatus::Timeout) continue;
    ++n;
    sent = n;
    EXPECT_EQ(p.width, 64u);
    EXPECT_TRUE(p.opaque);
    (void)btx.try_send(std::move(p));
    if (n == kHeld) {
      std::unique_lock lk(mu);
      // Not a measure of speed: only a guard against a hang when the worker is never started.
      b_started = started_cv.wait_for(lk, std::chrono::seconds(60), [&] { return started.size() == 2; });
      if (!b_started) break;
    }
  }
  rx.reset();
  composer.join();
  ASSERT_TRUE(b_started) << "clip b's worker had not started with frame " << kHeld << " taken";
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(n, 150u);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].first, 0u);
  EXPECT_EQ(started[1].first, 1u);
  // Clip b (frame 120) is started before frame 90 is composed, ceil(30) frames ahead: by then
  // frame 88 was sent and at most the two frames the queue holds were not taken here, and the
  // last one taken may not be counted yet.
  EXPECT_GE(started[1].second, 86u);
  EXPECT_LE(started[1].second, kHeld);
}

// Each frame is composed from its own workers' pictures and sent in order, though a frame is
// composed while the next one is gathered.
TEST(VideoThread, EveryFrameShowsItsOwnPicturesInOrder) {
  const ExportRequest r = two_clips();
  const ExportPlan plan = plan_of(r);
  WorkerFn numbered = [](ClipSender& tx, const Segment& s) {
    for (auto f = s.first; f < s.end; ++f) {
      ClipFrame m = solid();
      auto p = std::make_shared<Picture>(*m.picture);
      std::fill(p->bytes.begin(), p->bytes.end(), static_cast<std::uint8_t>(f));
      m.picture = p;
      if (!tx.send(std::move(m))) return;
    }
  };
  auto d = drive(plan, StopFlag{}, numbered);
  ASSERT_TRUE(d.result.ok());
  ASSERT_EQ(d.frames.size(), 150u);
  for (std::uint64_t i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    const Picture& p = d.frames[i];
    const std::uint8_t middle = p.bytes[32 * p.stride + 4 * 32];
    const bool shown = i < 30 || i >= 120;
    EXPECT_EQ(middle, shown ? static_cast<std::uint8_t>(i) : 0);  // a black background between the clips
  }
}

TEST(VideoThread, FailuresStopsAndAnEarlyEnd) {
  const ExportRequest request = two_clips();  // the plan points into it
  ExportPlan plan = plan_of(request);
  struct Case {
    const char* name;
    WorkerFn worker;
    std::string want;
  };
  const Case cases[] = {
      {"a worker fails on its first frame",
       [](ClipSender& tx, const Segment&) {
         ClipFrame f;
         f.kind = ClipFrameKind::Failure;
         f.error = EngineError::missing("beach.mp4");
         (void)tx.send(std::move(f));
       },
       "beach.mp4 is not where it was. Find it again, or take it out of the project."},
      {"a worker ends without its frames", [](ClipSender&, const Segment&) {},
       "Something went wrong while making the video."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = drive(plan, StopFlag{}, c.worker);
    ASSERT_FALSE(d.result.ok());
    EXPECT_EQ(d.result.error().display(), c.want);
  }

  // A worker stuck in a long decode: a stop is seen within the thread's 50 ms waits.
  StopFlag stop;
  std::atomic<bool> release{false};
  WorkerFn stuck = [&](ClipSender&, const Segment&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    stop.set();
  });
  Status r;
  {
    ThreadScope scope;
    auto [tx, rx] = make_channel<Picture>(2);
    auto [btx, brx] = make_channel<Picture>(8);
    r = video_thread(plan, scope, tx, brx, stop, stuck);
    release = true;
  }
  stopper.join();
  EXPECT_EQ(r.error().kind, EngineError::Kind::Stopped);

  // The main loop gone: success at the next send.
  WorkerFn fine = [](ClipSender& tx, const Segment& s) {
    for (auto f = s.first; f < s.end; ++f)
      if (!tx.send(solid())) return;
  };
  ThreadScope scope;
  auto [tx, rx] = make_channel<Picture>(2);
  auto [btx, brx] = make_channel<Picture>(8);
  rx.reset();
  EXPECT_TRUE(video_thread(plan, scope, tx, brx, StopFlag{}, fine).ok());
}

TEST(VideoThread, StartAhead) {
  EXPECT_EQ(start_ahead_frames(30), 30u);
  EXPECT_EQ(start_ahead_frames(29.97), 30u);
  EXPECT_EQ(start_ahead_frames(-1), 0u);
  EXPECT_EQ(start_ahead_frames(std::nan("")), 0u);
  EXPECT_EQ(start_ahead_frames(1e30), std::numeric_limits<std::uint64_t>::max());
}

// PNG chunk types in order.
std::vector<std::string> chunks_of(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> out;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::uint32_t len = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    out.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    at += 12 + len;
  }
  return out;
}

TEST(SaveFrame, WritesTheComposedFrameAsRgbWithOnlyTheNeededChunks) {
  TempDir dir;
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=0x20c040:s=8x8", "-frames:v", "1", (dir / "green.png").string()}));
  ExportRequest r = small_request(10, 20, 10, 30);  // a 10 x 20 project saves 16 x 32
  r.project.format.bg = "#ff8000";
  r.project.media.push_back(media("m", dir / "green.png"));
  Clip c = media_clip("c", ClipType::Image, "m", 1, 1);
  c.scale = 0.5;
  r.project.tracks[0].clips.push_back(c);
  auto before = r.options;

  auto bg = save_frame_png(r, 0.5, StopFlag{});  // before the clip: background only
  ASSERT_TRUE(bg.ok()) << bg.error().debug();
  EXPECT_EQ(chunks_of(*bg), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ((*bg)[24], 8);  // bit depth
  EXPECT_EQ((*bg)[25], 2);  // colour type: RGB
  auto img = decode_png_rgba(*bg);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 16u);
  EXPECT_EQ(img->height, 32u);
  for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
    ASSERT_EQ(img->pixels[i], 0xff);
    ASSERT_EQ(img->pixels[i + 1], 0x80);
    ASSERT_EQ(img->pixels[i + 2], 0x00);
  }

  auto with = save_frame_png(r, 1.5, StopFlag{});
  ASSERT_TRUE(with.ok());
  auto pic = decode_png_rgba(*with);
  const std::uint8_t* mid = &pic->pixels[(16 * 16 + 8) * 4];
  EXPECT_NEAR(mid[0], 0x20, 2);
  EXPECT_NEAR(mid[1], 0xc0, 2);
  EXPECT_NEAR(mid[2], 0x40, 2);
  const std::uint8_t* corner = &pic->pixels[0];
  EXPECT_EQ(corner[0], 0xff);  // half scale: the corner is still background
  EXPECT_EQ(r.options, before);  // the caller's request is not changed

  ExportRequest empty = small_request(10, 20, 10, 30);
  EXPECT_EQ(save_frame_png(empty, 0, StopFlag{}).error().display(), "There is nothing on the timeline yet.");
}

// A saved frame meets only the limits of a picture: a tall project past the encoders' pixel
// count (4000 x 9000) saves at its own size, while its video is refused.
TEST(SaveFrame, TallProjectsPastTheEncodersLimitsStillSave) {
  TempDir dir;
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=0x20c040:s=8x8", "-frames:v", "1", (dir / "green.png").string()}));
  ExportRequest r = small_request(4000, 9000, 4000, 30);
  r.project.media.push_back(media("m", dir / "green.png"));
  r.project.tracks[0].clips.push_back(media_clip("c", ClipType::Image, "m", 0, 1));
  EXPECT_EQ(build_export_plan(r, StopFlag{}).error().display(), "This size or number of frames can't be made.");
  auto png = save_frame_png(r, 0.5, StopFlag{});
  ASSERT_TRUE(png.ok()) << png.error().debug();
  ASSERT_GT(png->size(), 24u);
  auto be32 = [&](std::size_t at) {
    return std::uint32_t((*png)[at]) << 24 | std::uint32_t((*png)[at + 1]) << 16 | std::uint32_t((*png)[at + 2]) << 8 |
           (*png)[at + 3];
  };
  EXPECT_EQ(be32(16), 4000u);  // IHDR width and height
  EXPECT_EQ(be32(20), 9000u);
}

TEST(SaveFrame, WhichFrameIsSaved) {
  ExportRequest r = small_request(1080, 1920, 1080, 30);
  r.project.tracks[0].clips.push_back(media_clip("c", ClipType::Video, "m", 0, 2));
  const Project& p = r.project;
  const std::pair<double, std::uint64_t> cases[] = {
      {0, 0}, {-1, 0}, {std::nan(""), 0}, {1.999, 59}, {2.5, 59}, {0.1, 3}, {0.0999999, 2},
  };
  for (auto [t, k] : cases) EXPECT_EQ(save_frame_index(p, t, 30), k) << t;
  r.project.tracks[0].clips[0].dur = 5;
  EXPECT_EQ(save_frame_index(r.project, 4.1, 30), 123u);  // 4.1 x 30 is 122.99999999999999
  r.project.tracks[0].clips[0].dur = 2.0003;
  EXPECT_EQ(save_frame_index(r.project, 9, 30), 59u);

  const std::pair<double, std::uint32_t> rates[] = {{29.97, 30}, {0, 1}, {500, 240}, {-5, 1}, {std::nan(""), 1}};
  for (auto [fps, want] : rates) {
    r.project.format.fps = fps;
    EXPECT_EQ(save_frame_fps(r.project), want) << fps;
  }
}

}  // namespace
}  // namespace fenn
