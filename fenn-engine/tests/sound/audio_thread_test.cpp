// The audio thread: block counts and sizes, the limiter's delay hidden, stop, errors and a
// receiver that has gone.
#include <gtest/gtest.h>

#include "fenn-engine/sound/audio_thread.h"
#include "fenn-engine/sound/loudness_pass.h"
#include "fenn-engine/tests/sound/fakes.h"
#include "fenn-engine/tests/sound/signals.h"

namespace fenn {
namespace {

using namespace fenn::test;

// Holds what a run of audio_thread needs: fake files, one track playing a ten-second clip, and the
// blocks received. Senders capture this object's address, so it must stay in place until the run
// ends.
struct Thread {
  FakeFiles files;
  std::vector<Track> tracks;
  std::vector<std::vector<float>> blocks;
  Thread() {
    files.files["a.wav"] = {counting(), 10 * 48000};
    tracks = {track(TrackKind::Audio, {sound_clip("a", 0, 10)})};
  }
  // Returns a Result because that is what audio_thread takes, which lets a test pass a failed
  // mixer the same way.
  Result<Mixer> mixer(bool soft_clip = true) {
    Mixer m = collect_sound_sources(tracks, media_of({"a"}), files.opener());
    m.soft_clip = soft_clip;
    return m;
  }
  // Plays the receiver. Once it holds `accept` blocks it answers false, as if it had gone; the
  // default never refuses.
  SoundBlockSend sender(std::size_t accept = SIZE_MAX) {
    return [this, accept](std::vector<float>&& b) {
      if (blocks.size() >= accept) return false;
      blocks.push_back(std::move(b));
      return true;
    };
  }
};

TEST(AudioThread, BlockCountsAndSizes) {
  struct Case {
    std::uint64_t total;
    bool limiter;
    std::size_t blocks;
    std::size_t last_frames;
  };
  // Blocks hold 4800 frames and the last takes the remainder: 50400 frames make ten full blocks
  // and one of 2400. A total of 0 sends nothing.
  for (const Case c : {Case{48000, false, 10, 4800}, Case{50400, false, 11, 2400}, Case{48000, true, 10, 4800},
                       Case{50400, true, 11, 2400}, Case{100, true, 1, 100}, Case{0, true, 0, 0}}) {
    SCOPED_TRACE(c.total);
    Thread t;
    std::optional<Limiter> lim;
    if (c.limiter) lim = make_final_limiter(0);
    // Soft clipping is turned off when the limiter is on, so each run uses one or the other.
    ASSERT_TRUE(audio_thread(t.sender(), t.mixer(!c.limiter), std::move(lim), c.total, std::nullopt).ok());
    ASSERT_EQ(t.blocks.size(), c.blocks);
    // Sizes count samples, two per frame. Writing i + 1 on the left avoids an unsigned wrap when
    // there are no blocks.
    for (std::size_t i = 0; i + 1 < t.blocks.size(); ++i) ASSERT_EQ(t.blocks[i].size(), 2u * 4800);
    if (c.blocks) {
      EXPECT_EQ(t.blocks.back().size(), 2 * c.last_frames);
    }
    if (c.limiter && c.total >= 4800) {
      // The limiter's delay does not shift the sound: frame i is the file's frame i.
      EXPECT_EQ(double(t.blocks[0][2 * 1000]) * 1048576.0, 1000.0);
      // For 48000 frames the last sample must be 47999, so the end held back by the limiter is
      // also sent out. Scaling by a power of two keeps the comparison exact.
      EXPECT_EQ(double(t.blocks.back().back()) * 1048576.0, double(c.total - 1));
    }
  }
}

TEST(AudioThread, StopsErrorsAndAGoneReceiver) {
  Thread t;
  StopFlag stop;
  stop.set();
  auto s = audio_thread(t.sender(), t.mixer(), std::nullopt, 48000, stop);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(EngineError::Kind::Stopped));
  EXPECT_TRUE(t.blocks.empty());

  auto made = audio_thread(t.sender(), Result<Mixer>(EngineError::missing("a.wav")), std::nullopt, 48000, std::nullopt);
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().is(EngineError::Kind::Missing));

  t.files.fail = true;
  auto read = audio_thread(t.sender(), t.mixer(), std::nullopt, 48000, std::nullopt);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().is(EngineError::Kind::CantRead));
  t.files.fail = false;

  // A file missing from the second second on ends the limited render with its error.
  Thread late;
  // The file for z is not among the fakes, and its clip starts one second in, so the first second
  // can be mixed before the error.
  late.tracks.push_back(track(TrackKind::Overlay, {sound_clip("z", 1, 1)}));
  auto media = media_of({"a", "z"});
  auto lm = collect_sound_sources(late.tracks, media, late.files.opener());
  lm.soft_clip = false;
  auto missing = audio_thread(late.sender(), std::move(lm), make_final_limiter(0), 96000, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(EngineError::Kind::Missing));
  // Ten blocks of 4800 frames are that first second; nothing after it may be sent.
  EXPECT_LE(late.blocks.size(), 10u);

  Thread gone;
  // A receiver that goes away is a normal end, not an error. The full length would be 100 blocks,
  // but sending stops after the three accepted.
  EXPECT_TRUE(audio_thread(gone.sender(3), gone.mixer(), make_final_limiter(0), 480000, std::nullopt).ok());
  EXPECT_EQ(gone.blocks.size(), 3u);
}

}  // namespace
}  // namespace fenn
