// Helper threads: a batch runs every task once, and a task that fails, on the caller or on a
// helper, is the batch's error (and the mixer's) rather than the end of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <new>
#include <stdexcept>

#include "fenn-engine/sound/helper_threads.h"
#include "fenn-engine/tests/sound/fakes.h"

namespace fenn {
namespace {

using namespace fenn::test;

TEST(HelperThreads, AFailingTaskIsTheBatchsError) {
  HelperThreads h(1);
  // The two tasks wait for each other, so one of them runs on the helper; both fail.
  std::latch both(2);
  const Status failed = h.run(2, [&](std::size_t) {
    both.arrive_and_wait();
    throw std::runtime_error("no memory left");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), EngineError::system("making the video", "a sound task failed: no memory left"));
  EXPECT_EQ(failed.error().display(), "Something went wrong while making the video.");
  // The helper serves the next batch; a batch without failures answers success.
  std::atomic<int> ran{0};
  EXPECT_TRUE(h.run(8, [&](std::size_t) { ++ran; }).ok());
  EXPECT_EQ(ran, 8);
  // Without helpers (or with one task) the caller's own failure is an error as well.
  HelperThreads none(0);
  EXPECT_FALSE(none.run(3, [](std::size_t i) {
                     if (i == 2) throw 7;
                   }).ok());
}

// A source that fails with an exception once both clips of the mix are reading.
class ThrowingSource final : public SoundSource {
 public:
  explicit ThrowingSource(std::latch& both) : both_(both) {}
  Result<bool> next_chunk(std::vector<float>&) override {
    both_.arrive_and_wait();
    throw std::bad_alloc();
  }

 private:
  std::latch& both_;
};

TEST(HelperThreads, ASourceThatThrowsOnAHelperFailsTheMix) {
  std::latch both(2);
  SoundOpener opener = [&](const std::string&, double) -> Result<std::unique_ptr<SoundSource>> {
    return std::unique_ptr<SoundSource>(std::make_unique<ThrowingSource>(both));
  };
  const std::vector<Track> tracks = {track(TrackKind::Audio, {sound_clip("a", 0, 1)}),
                                     track(TrackKind::Overlay, {sound_clip("b", 0, 1)})};
  Mixer m = collect_sound_sources(tracks, media_of({"a", "b"}), opener, &make_delay_only_suppressor);
  m.threads = 2;
  std::vector<float> out;
  const Status st = mix_block(m, 4800, out);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, EngineError::Kind::System);
  EXPECT_EQ(st.error().what(), "making the video");
}

}  // namespace
}  // namespace fenn
