// The export's main loop against a fake encoder: the order of sound and pictures, the answers
// busy and need-sound, the drain of the last blocks at low frame rates, and which error wins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fenn-engine/export/threads.h"

namespace fenn {
namespace {

// Runs the export's main loop on real threads with an encoder that only notes what it was asked to
// do, so an order of calls can be compared as one string. The video body sends pictures and the
// sound body sends blocks; the loop takes from both and hands them to the encoder. A body whose
// send is refused ends without an error, which leaves the loop to report the real cause. The run
// holds the encoder by pointer and the log is read afterwards, so the encoder must outlive the
// run. The last test uses the thread scope alone.
struct FakeEncoder : Encoder {
  std::vector<std::string> log;
  std::deque<EncoderReady> answers;  // ready's answers, then Ready
  int fail_frame = -1;               // write_frame fails at this index
  Result<EncoderReady> ready() override {
    // The usual Ready is not logged, so only the special answers show up between the writes.
    if (answers.empty()) return EncoderReady::Ready;
    auto a = answers.front();
    answers.pop_front();
    // Anything but Busy is logged as "need", so only Busy and NeedSound belong in `answers`.
    log.push_back(a == EncoderReady::Busy ? "busy" : "need");
    return a;
  }
  Status write_frame(std::uint64_t n, const Picture& p) override {
    // Fails before logging, so a refused frame leaves no trace in the log. With the default of -1
    // no frame number matches.
    if (static_cast<int>(n) == fail_frame) return EngineError::full();
    // The bodies here send pictures 4 wide; a "?" after the number would show that another picture
    // came through.
    log.push_back("F" + std::to_string(n) + (p.width == 4 ? "" : "?"));
    return {};
  }
  Status write_sound(std::span<const float> s) override {
    // Samples are interleaved in two channels, so half their number is the count of sound frames:
    // 9600 samples log as S4800.
    log.push_back("S" + std::to_string(s.size() / 2));
    return {};
  }
  Status flush() override {
    log.push_back("flush");
    return {};
  }
  Result<std::uint64_t> finish() override { return std::uint64_t{0}; }
};

// Everything is captured by value, so the body does not depend on this call's arguments. With
// `fail_at` 2, pictures 0 and 1 are sent before the error.
VideoBody frames_body(std::uint64_t count, int fail_at = -1) {
  return [=](ThreadScope&, FrameSender& tx, BufferReceiver&) -> Status {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (static_cast<int>(i) == fail_at) return EngineError::cant_read("clip.mp4");
      // A refused send means that the loop has stopped taking pictures. Returning an error here
      // would compete with the one that made it stop.
      if (!tx.send(Picture::blank(4, 2))) return {};
    }
    return {};
  };
}

SoundBody sound_body(std::uint64_t count, double fps) {
  return [=](SoundSender& tx) -> Status {
    std::uint64_t total = sound_total_frames(count, fps);
    for (std::uint64_t done = 0; done < total;) {
      // The last block is cut to what is left: 16000 frames make three blocks of 4800 and one of
      // 1600.
      std::uint64_t n = std::min<std::uint64_t>(total - done, kSoundBlockFrames);
      if (!tx.send(SoundBlock(2 * n, 0.0f))) return {};
      done += n;
    }
    return {};
  };
}

ThreadsRun make_run(FakeEncoder& enc, std::uint64_t count, double fps, bool sound) {
  ThreadsRun run;
  run.count = count;
  run.fps = fps;
  run.encoder = &enc;
  run.clock_start = std::chrono::steady_clock::now();
  // Left unset without sound; the loop then writes pictures alone and never flushes.
  if (sound) run.sound = sound_body(count, fps);
  return run;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST(ExportThreads, SoundRunsAheadOfPicturesAndIsFlushedAfterTheLastBlock) {
  // 10 frames at 30 fps: 16000 sound frames in 4 blocks; 3 before frame 0, the last before frame 2.
  FakeEncoder enc;
  StopFlag stop;
  ASSERT_TRUE(run_threads(stop, frames_body(10), make_run(enc, 10, 30, true)).ok());
  // Three blocks are 14400 frames, 0.3 s of sound. That is far enough ahead for frames 0 and 1 but
  // not for frame 2 at 0.067 s, which fits a lead of a quarter of a second. The flush follows the
  // last block at once, before the next picture.
  EXPECT_EQ(joined(enc.log), "S4800 S4800 S4800 F0 F1 S1600 flush F2 F3 F4 F5 F6 F7 F8 F9");
}

TEST(ExportThreads, WithoutSoundOnlyPicturesAreWritten) {
  FakeEncoder enc;
  StopFlag stop;
  ASSERT_TRUE(run_threads(stop, frames_body(3), make_run(enc, 3, 30, false)).ok());
  EXPECT_EQ(joined(enc.log), "F0 F1 F2");
}

TEST(ExportThreads, BelowFourFramesASecondTheLastBlocksAndTheFlushAreStillWritten) {
  // 3 frames at 2 fps: 72000 frames, 15 blocks; the ahead rule stops at 13 before frame 2.
  FakeEncoder enc;
  StopFlag stop;
  ASSERT_TRUE(run_threads(stop, frames_body(3), make_run(enc, 3, 2, true)).ok());
  int sound = 0;
  // Sound entries are the ones that start with a capital S, so "flush" and the pictures are not
  // counted.
  for (const auto& e : enc.log) sound += e[0] == 'S';
  EXPECT_EQ(sound, 15);
  ASSERT_GE(enc.log.size(), 2u);
  // The last frame starts at 1 s of 1.5 s, so the two blocks after the 13th have no later frame to
  // pull them in. They must be written once the pictures are done, with the flush at the very end.
  EXPECT_EQ(enc.log.back(), "flush");
  EXPECT_EQ(enc.log[enc.log.size() - 2], "S4800");  // 72000 = 15 x 4800
  // Every picture is written, and the flush comes once.
  EXPECT_EQ(std::count(enc.log.begin(), enc.log.end(), "flush"), 1);
  EXPECT_NE(std::find(enc.log.begin(), enc.log.end(), "F2"), enc.log.end());
}

TEST(ExportThreads, BusyWaitsAndNeedSoundWritesABlockFirst) {
  FakeEncoder enc;
  // All three answers are used up before frame 0: the loop must ask again after each instead of
  // writing a picture.
  enc.answers = {EncoderReady::Busy, EncoderReady::NeedSound, EncoderReady::NeedSound};
  StopFlag stop;
  ASSERT_TRUE(run_threads(stop, frames_body(10), make_run(enc, 10, 30, true)).ok());
  // The ahead rule wrote 3 blocks; need-sound pulls the 4th (and its flush) before frame 0, and
  // a second need-sound with nothing left to write only waits.
  EXPECT_EQ(joined(enc.log), "S4800 S4800 S4800 busy need S1600 flush need F0 F1 F2 F3 F4 F5 F6 F7 F8 F9");
}

// One failure closes queues and makes other parts stop too, so the loop sees several signs of
// trouble at once. The cause must be reported, not a sign that follows from it.
TEST(ExportThreads, ErrorPrecedence) {
  struct Case {
    const char* name;
    int video_fails_at;  // -1: never
    bool audio_fails;
    int encoder_fails_at;
    EngineError::Kind want;
    std::string want_text;
  };
  const Case cases[] = {
      {"video error beats the closed queue", 2, false, -1, EngineError::Kind::CantRead, "clip.mp4"},
      {"encoder error, not a thread ended early", -1, false, 1, EngineError::Kind::Full, ""},
      {"audio error beats the closed sound queue", -1, true, -1, EngineError::Kind::Project, "mixer"},
      {"video error beats audio error", 0, true, -1, EngineError::Kind::CantRead, "clip.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEncoder enc;
    enc.fail_frame = c.encoder_fails_at;
    StopFlag stop;
    auto run = make_run(enc, 10, 30, true);
    // Fails before sending a block, so the loop finds the sound queue closed while it still
    // expects sound.
    if (c.audio_fails) run.sound = [](SoundSender&) -> Status { return EngineError::project("mixer"); };
    Status r = run_threads(stop, frames_body(10, c.video_fails_at), std::move(run));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.want);
    EXPECT_EQ(r.error().text, c.want_text);
  }
}

TEST(ExportThreads, AVideoThreadThatEndsEarlyOrCrashes) {
  FakeEncoder enc;
  StopFlag stop;
  // The body sends 2 of the 5 pictures and returns without an error, so the loop itself has to
  // turn the shortfall into a failure.
  Status early = run_threads(stop, frames_body(2), make_run(enc, 5, 30, false));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().display(), "Something went wrong while making the video.");
  EXPECT_EQ(early.error().detail, "a thread ended early");

  // An exception must not escape its thread, which would end the whole program; it comes back as
  // an ordinary error.
  VideoBody crash = [](ThreadScope&, FrameSender&, BufferReceiver&) -> Status { throw std::runtime_error("x"); };
  Status broke = run_threads(stop, crash, make_run(enc, 5, 30, false));
  ASSERT_FALSE(broke.ok());
  EXPECT_EQ(broke.error().detail, "a thread broke");
}

TEST(ExportThreads, StopWhileTheVideoThreadIsSlowEndsWithStopped) {
  FakeEncoder enc;
  StopFlag stop;
  std::atomic<bool> release{false};
  // Sends one picture, then ignores the stop until `release` is set. That matters at the end: the
  // stop comes at 80 ms, the body returns at about 400 ms with 99 pictures unsent, and the result
  // must still be Stopped, not a thread that ended early.
  VideoBody slow = [&](ThreadScope&, FrameSender& tx, BufferReceiver&) -> Status {
    (void)tx.send(Picture::blank(4, 2));
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a long decode
    return {};
  };
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    stop.set();
  });
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    release = true;
  });
  Status r = run_threads(stop, slow, make_run(enc, 100, 30, true));
  stopper.join();
  releaser.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EngineError::Kind::Stopped);
  EXPECT_EQ(joined(enc.log).find("F1"), std::string::npos);
}

// The last frame is told however soon after the report before it: the page then says the file is
// being finished, not a second left of frames that are all made.
TEST(ExportThreads, TheLastFrameIsAlwaysToldWithNothingLeft) {
  FakeEncoder enc;
  StopFlag stop;
  std::vector<Progress> reports;
  auto run = make_run(enc, 30, 30, false);
  run.progress = [&](const Progress& p) { reports.push_back(p); };
  ASSERT_TRUE(run_threads(stop, frames_body(30), std::move(run)).ok());
  ASSERT_FALSE(reports.empty());
  // The part stays at 0.99 after the last frame, which leaves the rest for finishing the file.
  EXPECT_EQ(reports.back().part, 0.99);
  EXPECT_EQ(reports.back().left, std::optional<double>(0.0));
  // Nothing left may be told only once, at the end. A report with no estimate passes too, since an
  // empty optional differs from 0.
  for (std::size_t k = 0; k + 1 < reports.size(); ++k) EXPECT_NE(reports[k].left, std::optional<double>(0.0));
}

TEST(ExportThreads, ProgressFillsFromTheStartTo099AtMostEvery100ms) {
  FakeEncoder enc;
  StopFlag stop;
  std::vector<std::pair<std::chrono::steady_clock::time_point, double>> reports;
  auto run = make_run(enc, 30, 30, false);
  run.progress_start = 0.1;
  run.progress = [&](const Progress& p) { reports.push_back({std::chrono::steady_clock::now(), p.part}); };
  VideoBody paced = [](ThreadScope&, FrameSender& tx, BufferReceiver&) -> Status {
    for (int i = 0; i < 30; ++i) {
      // Thirty waits of 15 ms make the run last at least 450 ms, long enough for several reports
      // 100 ms apart.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      if (!tx.send(Picture::blank(4, 2))) return {};
    }
    return {};
  };
  ASSERT_TRUE(run_threads(stop, paced, std::move(run)).ok());
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back().second, 0.99);  // the last frame's, told at once
  for (std::size_t k = 0; k < reports.size(); ++k) {
    EXPECT_GT(reports[k].second, 0.1);
    EXPECT_LE(reports[k].second, 0.99);
    if (k > 0) {
      EXPECT_GT(reports[k].second, reports[k - 1].second);
      // The last report is left out of the spacing check, because it is told at once however
      // recent the one before it was.
      if (k + 1 < reports.size()) {
        EXPECT_GE(reports[k].first - reports[k - 1].first, std::chrono::milliseconds(100));
      }
    }
  }
}

TEST(ExportThreads, WrittenPicturesComeBackForReuse) {
  FakeEncoder enc;
  StopFlag stop;
  std::atomic<int> reused{0};
  VideoBody body = [&](ThreadScope&, FrameSender& tx, BufferReceiver& rx) -> Status {
    for (int i = 0; i < 20; ++i) {
      Picture p = Picture::blank(4, 2);
      // Takes a returned picture only if one is already there. Waiting would hang at the start,
      // when nothing has been written yet, so the blank one serves instead.
      if (auto back = rx.try_recv()) {
        p = std::move(*back);
        ++reused;
      }
      if (!tx.send(std::move(p))) return {};
    }
    return {};
  };
  ASSERT_TRUE(run_threads(stop, body, make_run(enc, 20, 30, false)).ok());
  // How many come back depends on the timing of the threads, so no exact number is asked for.
  EXPECT_GT(reused.load(), 0);
}

TEST(ThreadScope, JoinsEndedThreadsEarlyAndKeepsTheRunningOnes) {
  ThreadScope scope;
  std::atomic<bool> release{false};
  auto done = scope.spawn<int>([] { return 1; });
  auto running = scope.spawn<int>([&release] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 2;
  });
  ASSERT_TRUE(done && running);
  EXPECT_EQ(done->wait(), 1);
  // The first thread ends right after its result is kept; joining ended ones never waits for
  // the one still running.
  for (int i = 0; i < 200; ++i) {
    // `release` is set only after this loop, so a join that waited for the running thread would
    // hang the test here.
    scope.join_ended();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Must come before the wait below, since the second thread cannot return 2 until it sees it.
  release.store(true);
  EXPECT_EQ(running->wait(), 2);
  scope.join_all();
}

}  // namespace
}  // namespace fenn
