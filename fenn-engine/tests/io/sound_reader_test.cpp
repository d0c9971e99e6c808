// The sound reader: 48 kHz stereo float from any second, gaps filled, overlaps cut.
#include <cmath>

#include <gtest/gtest.h>

#include "fenn-engine/io/sound_place.h"
#include "fenn-engine/io/sound_source.h"
#include "fenn-engine/io/testing/damaged_video.h"
#include "fenn-engine/tests/io/media_fixtures.h"

namespace fenn {
namespace {

using test::TempDir;

std::vector<float> read_all(const std::string& path, double start) {
  auto s = open_sound(path, start);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().debug());
  std::vector<float> all;
  if (!s.ok()) return all;
  for (int guard = 0; guard < 100000; ++guard) {
    auto more = (*s)->next_chunk(all);
    EXPECT_TRUE(more.ok());
    if (!more.ok() || !*more) break;
  }
  EXPECT_FALSE(*(*s)->next_chunk(all));  // stays ended
  return all;
}

// The first stereo frame whose left value passes 0.05.
std::size_t onset(const std::vector<float>& s) {
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    if (std::fabs(s[i]) > 0.05f) return i / 2;
  return s.size() / 2;
}

// The longest run of silent frames.
std::size_t longest_silence(const std::vector<float>& s) {
  std::size_t best = 0, run = 0;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    run = (s[i] == 0.0f && s[i + 1] == 0.0f) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

TEST(SoundReader, MonoAt44100BecomesStereoAt48000) {
  TempDir dir;
  const std::string wav = dir.file("mono.wav");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-af", "volume=0.5",
                            "-ac", "1", wav}));
  const auto s = read_all(wav, 0.0);
  ASSERT_NEAR(static_cast<double>(s.size()) / 2, 48000, 64);
  double energy = 0;
  int crossings = 0;
  for (std::size_t i = 0; i + 3 < s.size(); i += 2) {
    ASSERT_EQ(s[i], s[i + 1]);
    energy += s[i] * s[i];
    if ((s[i] < 0) != (s[i + 2] < 0)) ++crossings;
  }
  EXPECT_NEAR(std::sqrt(energy / (s.size() / 2)), 0.0625 / std::sqrt(2.0), 0.002);  // the source's 1/8 x 0.5, same level on both sides
  EXPECT_NEAR(crossings, 2000, 4);
}

TEST(SoundReader, StartsAtTheAskedSecond) {
  TempDir dir;
  // Silence, then a tone from 1.7 s.
  const std::string src = "aevalsrc='if(gte(t,1.7),0.5*sin(2*PI*500*t),0)|if(gte(t,1.7),0.5*sin(2*PI*500*t),0)':s=48000:d=3";
  const std::string wav = dir.file("late.wav");
  const std::string m4a = dir.file("late.m4a");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", src, wav}));
  ASSERT_TRUE(test::ffmpeg({"-i", wav, "-c:a", "aac", "-b:a", "192k", m4a}));
  struct Case {
    const char* file;
    double start;
    double onset_s;
    std::size_t tolerance;
  };
  for (const Case& c : {Case{"late.wav", 0.0, 1.7, 2}, Case{"late.wav", 0.05, 1.65, 2}, Case{"late.wav", 1.5, 0.2, 2},
                        Case{"late.wav", -3.0, 1.7, 2}, Case{"late.m4a", 0.0, 1.7, 64}, Case{"late.m4a", 1.2, 0.5, 64},
                        Case{"late.m4a", 1.69, 0.01, 64}}) {
    SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.start));
    const auto s = read_all(dir.file(c.file), c.start);
    const double want = c.onset_s * 48000;
    EXPECT_NEAR(static_cast<double>(onset(s)), want, static_cast<double>(c.tolerance));
    EXPECT_NEAR(static_cast<double>(s.size()) / 2, (3.0 - std::max(c.start, 0.0)) * 48000, 2048);
  }
}

TEST(SoundReader, GapsAreFilledAndSmallJumpsAreContinuous) {
  TempDir dir;
  const std::string wav = dir.file("tone.wav");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "aevalsrc='0.5+0.1*sin(2*PI*300*t)':s=48000:d=1:c=stereo", wav}));
  // 0.5 s of nothing after the first half second; then 0.2 s of the sound stamped over what came before.
  const std::string gap = dir.file("gap.mkv");
  ASSERT_TRUE(test::ffmpeg({"-i", wav, "-af", "asetnsamples=n=1200,asetpts='PTS+if(gte(T,0.5),0.5/TB,0)'", "-c:a",
                            "pcm_f32le", gap}));
  const auto g = read_all(gap, 0.0);
  EXPECT_NEAR(static_cast<double>(g.size()) / 2, 1.5 * 48000, 64);
  EXPECT_NEAR(static_cast<double>(longest_silence(g)), 24000, 64);
  EXPECT_NEAR(static_cast<double>(onset(std::vector<float>(g.begin() + 2 * 30000, g.end()))) + 30000, 48000, 64);

  // A jump smaller than 50 ms counts as continuous: nothing added, nothing cut.
  const std::string jitter = dir.file("jitter.mkv");
  ASSERT_TRUE(test::ffmpeg({"-i", wav, "-af", "asetnsamples=n=1200,asetpts='PTS+if(gte(T,0.5),0.03/TB,0)'", "-c:a",
                            "pcm_f32le", jitter}));
  const auto j = read_all(jitter, 0.0);
  EXPECT_NEAR(static_cast<double>(j.size()) / 2, 48000, 64);
  EXPECT_EQ(longest_silence(j), 0u);
}

TEST(SoundReader, AStreamThatChangesItsFormMidwayIsReadThrough) {
  TempDir dir;
  // Raw AAC pieces joined end to end: 1 s stereo at 48 kHz, 1 s mono at 44.1 kHz, 1 s stereo.
  const std::string stereo = dir.file("stereo.aac"), mono = dir.file("mono.aac");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=700:sample_rate=48000:duration=1", "-ac", "2", "-c:a",
                            "aac", stereo}));
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=44100:duration=1", "-ac", "1", "-c:a",
                            "aac", mono}));
  auto joined = test::read_bytes(stereo);
  for (const std::string& piece : {mono, stereo}) {
    const auto b = test::read_bytes(piece);
    joined.insert(joined.end(), b.begin(), b.end());
  }
  test::write_bytes(dir.file("joined.aac"), joined);
  const auto s = read_all(dir.file("joined.aac"), 0.0);
  EXPECT_NEAR(static_cast<double>(s.size()) / 2, 3 * 48000, 4800);
  // The mono second plays on both sides alike; the tone is there throughout.
  const std::size_t mid = s.size() / 4;  // stereo frame 1.5 s in
  for (std::size_t i = 2 * (mid - 4800); i < 2 * (mid + 4800); i += 2) ASSERT_EQ(s[i], s[i + 1]);
  for (double at : {0.5, 1.5, 2.5}) {
    double e = 0;
    const std::size_t from = static_cast<std::size_t>(at * 48000) - 2400;
    for (std::size_t i = from; i < from + 4800; ++i) e += s[2 * i] * s[2 * i];
    EXPECT_GT(std::sqrt(e / 4800), 0.05) << at;
  }
}

TEST(SoundPlacement, BuffersAfterTheFirst) {
  // After a first buffer of 4800 frames at 0 (next = 4800), a second buffer of 4800 frames whose
  // stamp is off by `shift_ms`.
  struct Case {
    double shift_ms;
    std::int64_t silence, skip, next;
  };
  for (const Case& c : {Case{0, 0, 0, 9600}, Case{30, 0, 0, 9600}, Case{-30, 0, 0, 9600}, Case{50, 0, 0, 9600},
                        Case{80, 3840, 0, 13440}, Case{-80, 0, 3840, 5760}, Case{-150, 0, 4800, 4800},
                        Case{3000, 144000, 0, 153600}}) {
    SCOPED_TRACE(c.shift_ms);
    SoundLine line;
    const Placement first = place_sound_buffer(line, 0.0, 4800);
    EXPECT_EQ(first.silence, 0);
    EXPECT_EQ(line.next, 4800);
    const Placement p = place_sound_buffer(line, 0.1 + c.shift_ms / 1000, 4800);
    EXPECT_EQ(p.silence, c.silence);
    EXPECT_EQ(p.skip, c.skip);
    EXPECT_EQ(line.next, c.next);
  }
  // Before the first placed buffer nothing is continuous: a start at 10 s drops the pre-roll.
  SoundLine from10{480000, false};
  const Placement pre = place_sound_buffer(from10, 9.9, 9600);
  EXPECT_EQ(pre.skip, 4800);
  EXPECT_EQ(from10.next, 484800);
  SoundLine late{0, false};
  EXPECT_EQ(place_sound_buffer(late, 0.5, 1024).silence, 24000);
  SoundLine nan{100, true};
  EXPECT_EQ(place_sound_buffer(nan, NAN, 1024).silence, 0);
}

// A damaged sound packet, whichever way its decoder refuses it, becomes silence as long as it:
// the file reads to its end and the sound after the damage stays where it was.
TEST(SoundReader, ADamagedPacketIsSilenceOfItsLength) {
  TempDir dir;
  const std::string whole = dir.file("tone.m4a");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2:sample_rate=48000", "-c:a", "aac", whole}));
  const auto clean = read_all(whole, 0.0);
  std::optional<fixtures::PacketPlace> at_one;
  for (const auto& k : fixtures::packets_of(whole, "a:0"))
    if (std::fabs(k.t - 1.0) < 0.011) at_one = k;
  ASSERT_TRUE(at_one.has_value());
  // Filled with 0 the decoder finds the packet invalid; with 255, a kind it has no reader for.
  for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xff}}) {
    SCOPED_TRACE(int{fill});
    auto bytes = fixtures::file_bytes(whole);
    std::fill(bytes.begin() + static_cast<long>(at_one->pos), bytes.begin() + static_cast<long>(at_one->pos + at_one->size),
              fill);
    const std::string damaged = dir.file("damaged-" + std::to_string(fill) + ".m4a");
    fixtures::put_file_bytes(damaged, bytes);
    const auto got = read_all(damaged, 0.0);
    ASSERT_EQ(got.size(), clean.size());
    EXPECT_GE(longest_silence(got), 1024u);   // the packet's 1024 frames, and any the decoder
    EXPECT_LT(longest_silence(got), 3072u);   // gives up with it
    // Past the next packet the decoder is back on the file's own sound, in its place (within
    // the rounding of a decoder that started that packet from other state).
    const std::size_t from = 2 * 60000, to = 2 * 72000;
    float most = 0;
    for (std::size_t i = from; i < to; ++i) most = std::max(most, std::fabs(got[i] - clean[i]));
    EXPECT_LT(most, 1e-3f);
  }
}

TEST(SoundReader, RefusesFilesWithoutSound) {
  TempDir dir;
  const std::string video = dir.file("silent.mp4");
  test::WriteSpec spec;
  spec.w = 64, spec.h = 36, spec.frames = 5;
  ASSERT_GT(test::write_video(video, spec), 0u);
  EXPECT_EQ(open_sound(video, 0.0).error(), EngineError::cant_read("silent.mp4"));
  EXPECT_EQ(open_sound(dir.file("gone.wav"), 0.0).error(), EngineError::missing("gone.wav"));
  test::write_bytes(dir.file("junk.wav"), {'R', 'I', 'F', 'F', 1, 2, 3});
  EXPECT_EQ(open_sound(dir.file("junk.wav"), 0.0).error(), EngineError::cant_read("junk.wav"));
}

}  // namespace
}  // namespace fenn
