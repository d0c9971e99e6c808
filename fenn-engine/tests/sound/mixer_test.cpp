// The mixer on fake sources: which clips sound, their gains, speeds, transitions, ducking, the
// soft clip, the start of an export part-way in, and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "fenn-engine/sound/loudness_pass.h"
#include "fenn-engine/sound/mixer.h"
#include "fenn-engine/tests/sound/fakes.h"
#include "fenn-engine/tests/sound/signals.h"
#include "wd-core/testing/temp_dir.h"

namespace fenn {
namespace {

using namespace fenn::test;
using wd::test::TempDir;

struct Fixture {
  FakeFiles files;
  std::vector<Track> tracks;
  SoundMediaTable media = media_of({"a", "b", "c", "v", "m", "n"});
  void file(const std::string& id, std::function<float(std::int64_t)> fn, double seconds = 20) {
    files.files[id + ".wav"] = {std::move(fn), static_cast<std::int64_t>(seconds * 48000)};
  }
  Mixer mixer() { return collect_sound_sources(tracks, media, files.opener(), &make_delay_only_suppressor); }
  std::vector<float> play(double seconds, std::size_t block = 4800) {
    Mixer m = mixer();
    return render(m, static_cast<std::size_t>(seconds * 48000), block);
  }
};

float left(const std::vector<float>& v, double t) { return v[2 * static_cast<std::size_t>(std::llround(t * 48000))]; }

TEST(Mixer, WhichClipsSound) {
  Fixture f;
  f.file("a", constant(0.1f));
  Clip base = sound_clip("a", 0, 1);
  auto keyed_zero = base;
  keyed_zero.keys = Keys{};
  keyed_zero.keys->volume = {{0, 0, Ease::Linear}, {1, 0, Ease::Linear}};
  auto image = base;
  image.type = ClipType::Image;
  auto freeze = base;
  freeze.type = ClipType::Video, freeze.freeze = true;
  auto muted = base;
  muted.muted = true;
  auto silent = base;
  silent.volume = 0;
  auto no_media = base;
  no_media.media.reset();
  auto unknown = base;
  unknown.media = "zz";
  auto empty = base;
  empty.dur = 0;
  for (const Clip& c : {keyed_zero, image, freeze, muted, silent, no_media, unknown, empty}) {
    f.tracks = {track(TrackKind::Audio, {c})};
    EXPECT_FALSE(f.mixer().audible());
  }
  f.tracks = {track(TrackKind::Audio, {base})};
  f.tracks[0].muted = true;
  EXPECT_FALSE(f.mixer().audible());
  f.tracks[0].muted = false;
  EXPECT_FALSE(collect_sound_sources(f.tracks, {}, f.files.opener()).audible());
  auto no_sound = f.media;
  no_sound["a"].info.sound = false;
  EXPECT_FALSE(collect_sound_sources(f.tracks, no_sound, f.files.opener()).audible());
  // A clip with all volume keys at 0 is never opened, whatever its volume.
  f.tracks = {track(TrackKind::Audio, {keyed_zero, sound_clip("a", 2, 1)})};
  const auto out = f.play(3.5);
  ASSERT_EQ(f.files.opened.size(), 1u);
  EXPECT_EQ(left(out, 0.5), 0.0f);
  EXPECT_FLOAT_EQ(left(out, 2.5), 0.1f);
}

TEST(Mixer, VolumeFadesAndKeysOnTheGrid) {
  Fixture f;
  f.file("a", constant(0.25f));
  auto loud = sound_clip("a", 0, 2);
  loud.volume = 3;  // heard as 2
  auto fades = sound_clip("a", 3, 2);
  fades.volume = 1;
  fades.fadeIn = 0.5;
  fades.fadeOut = 1;
  auto keyed = sound_clip("a", 6, 2);
  keyed.keys = Keys{};
  // A hold key until 0.5005 s of the clip, then 1.0; and a key of 5, heard as 2.
  keyed.keys->volume = {{0, 0.2, Ease::Hold}, {0.5005, 1.0, Ease::Linear}, {1.5, 1.0, Ease::Linear}, {1.6, 5, Ease::Linear}};
  f.tracks = {track(TrackKind::Audio, {loud, fades, keyed})};
  const auto out = f.play(8.5, 1111);
  EXPECT_FLOAT_EQ(left(out, 1), 0.5f);
  EXPECT_FLOAT_EQ(left(out, 3.25), 0.125f);
  EXPECT_FLOAT_EQ(left(out, 4.0), 0.25f * 1 * 1);
  EXPECT_FLOAT_EQ(left(out, 4.5), 0.125f);
  EXPECT_EQ(left(out, 5.5), 0.0f);
  // The step at 6.5005 s falls in the window of frames 312000..312480: it becomes a ramp over it.
  const std::size_t h = 312000;
  EXPECT_FLOAT_EQ(out[2 * (h - 1)], 0.25f * 0.2f);
  EXPECT_FLOAT_EQ(out[2 * h], 0.25f * 0.2f);
  EXPECT_FLOAT_EQ(out[2 * (h + 240)], 0.25f * 0.6f);
  EXPECT_FLOAT_EQ(out[2 * (h + 480)], 0.25f);
  EXPECT_FLOAT_EQ(left(out, 7.9), 0.5f);  // clamped to 2
}

TEST(Mixer, TransitionsOnlyOnTheMainTrack) {
  Fixture f;
  f.file("a", constant(0.1f));
  f.file("b", constant(0.2f));
  auto first = sound_clip("a", 0, 2.5);
  first.trans = Trans{TransKind::Dissolve, 0.5};  // index 0: never a transition in
  auto second = sound_clip("b", 2, 2);
  second.trans = Trans{TransKind::Dissolve, 0.5};
  f.tracks = {track(TrackKind::Main, {first, second})};
  auto out = f.play(4.5);
  EXPECT_FLOAT_EQ(left(out, 0.1), 0.1f);
  EXPECT_NEAR(left(out, 2.25), 0.1 * std::cos(std::numbers::pi / 4) + 0.2 * std::sin(std::numbers::pi / 4), 1e-6);
  EXPECT_NEAR(left(out, 2.0 + 0.125), 0.1 * std::cos(std::numbers::pi / 8) + 0.2 * std::sin(std::numbers::pi / 8), 1e-6);
  EXPECT_FLOAT_EQ(left(out, 3), 0.2f);
  f.tracks = {track(TrackKind::Overlay, {first, second})};
  out = f.play(4.5);
  EXPECT_FLOAT_EQ(left(out, 2.25), 0.3f);
}

TEST(Mixer, SpeedsAndRamps) {
  // A counting source shows which file frame is heard: value = frame / 2^20.
  auto heard_frame = [](const std::vector<float>& v, std::size_t at) { return double(v[2 * at]) * 1048576.0; };
  Fixture f;
  f.file("a", counting(), 60);
  auto plain = sound_clip("a", 0, 2, 1.0);
  f.tracks = {track(TrackKind::Audio, {plain})};
  auto out = f.play(2);
  for (std::size_t i : {0u, 1u, 47999u, 95999u}) EXPECT_EQ(heard_frame(out, i), 48000.0 + double(i));
  ASSERT_EQ(f.files.opened.back().second, 1.0);
  struct Case {
    double speed, heard;
  };
  for (const Case c : {Case{2, 2}, Case{0.1, 0.25}, Case{8, 4}, Case{-1, 0.25}, Case{0.5, 0.5}}) {
    SCOPED_TRACE(c.speed);
    auto sped = sound_clip("a", 1, 3);
    sped.speed = c.speed;
    f.tracks = {track(TrackKind::Audio, {sped})};
    out = f.play(4.2);
    for (double tau : {0.5, 1.5, 2.9}) {
      const std::size_t at = static_cast<std::size_t>((1 + tau) * 48000);
      // Each 1536-frame hop plays its source at normal pace around the hop's true middle.
      EXPECT_NEAR(heard_frame(out, at), tau * c.heard * 48000, std::abs(c.heard - 1) * 768 + 800) << tau;
    }
    EXPECT_EQ(left(out, 4.1), 0.0f);
  }
  // A ramp from normal speed to half speed over the file's first second.
  auto ramped = sound_clip("a", 0.5, 3, 0.2);
  ramped.ramp = std::vector<Point>{{0, 1}, {1, 0.5}};
  f.tracks = {track(TrackKind::Audio, {ramped})};
  out = f.play(3.6);
  const auto ramp = Ramp::from(*ramped.ramp);
  for (double tau : {0.3, 1.0, 2.5}) {
    const double want = file_after(&*ramp, 0.2, 1, tau) * 48000;
    EXPECT_NEAR(heard_frame(out, static_cast<std::size_t>((0.5 + tau) * 48000)), want, 1200) << tau;
  }
  // Ramp speeds at or below 0 are read as the least speed; nothing breaks.
  ramped.ramp = std::vector<Point>{{0, 0}, {0.5, -4}, {1, NAN}};
  f.tracks = {track(TrackKind::Audio, {ramped})};
  out = f.play(3.6);
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
  EXPECT_NEAR(heard_frame(out, static_cast<std::size_t>(2.5 * 48000)), (0.2 + 2.0 * 0.1) * 48000, 1200);
}

TEST(Mixer, ClipsBeforeTheStartOrFarLongerThanTheirFile) {
  auto heard_frame = [](const std::vector<float>& v, double t) {
    return double(v[2 * static_cast<std::size_t>(std::llround(t * 48000))]) * 1048576.0;
  };
  Fixture f;
  f.file("a", counting(), 60);
  // Begun before the timeline: heard from where it has got to by then.
  auto plain = sound_clip("a", -10, 12, 1);
  auto fast = sound_clip("a", -4, 6, 1);
  fast.speed = 2;
  auto ramped = sound_clip("a", -5, 8, 0.5);
  ramped.ramp = std::vector<Point>{{0, 1}, {2, 0.5}, {4, 2}};
  const auto ramp = Ramp::from(*ramped.ramp);
  struct Case {
    Clip clip;
    std::function<double(double)> file_second;  // at timeline second t
    double tolerance;                            // frames
  };
  const Case cases[] = {
      {plain, [](double t) { return 11 + t; }, 0},
      {fast, [](double t) { return 9 + 2 * t; }, 1600},
      {ramped, [&](double t) { return file_after(&*ramp, 0.5, 1, 5 + t); }, 1200},
  };
  for (const auto& c : cases) {
    f.tracks = {track(TrackKind::Audio, {c.clip})};
    const auto out = f.play(1.5);
    for (double t : {0.0, 0.5, 1.2}) {
      if (c.tolerance == 0 || t > 0.1) {  // the stretch's first window is offset by up to a search
        EXPECT_NEAR(heard_frame(out, t), c.file_second(t) * 48000, c.tolerance) << c.clip.speed << " at " << t;
      }
    }
  }
  // Begun a million seconds before at double speed: far past the file's end, silent, and quick.
  auto ancient = sound_clip("a", -1e6, 1e6 + 2, 0);
  ancient.speed = 2;
  ancient.clean = 1;
  f.tracks = {track(TrackKind::Audio, {ancient})};
  EXPECT_EQ(peak_abs(f.play(1)), 0.0);
  // An hour-long clip of a file of 100 frames, with every tool: the silent rest is made only
  // as the mix reaches it.
  f.file("b", constant(0.5f), 100.0 / 48000);
  auto hour = sound_clip("b", 0, 3600);
  hour.speed = 0.5;
  hour.clean = 1;
  hour.eq = EqSettings{80, 120, 6, 1000, 3, 1, 8000, 4};
  hour.comp = CompSettings{};
  f.tracks = {track(TrackKind::Audio, {hour})};
  Mixer m = f.mixer();
  const auto out = render(m, 96000);
  ASSERT_EQ(out.size(), 2u * 96000);
  EXPECT_GT(peak_abs(std::vector<float>(out.begin(), out.begin() + 2 * 2000)), 0.1);
  EXPECT_LT(peak_abs(std::vector<float>(out.begin() + 2 * 48000, out.end())), 1e-6);
  ASSERT_EQ(m.voice.entries.size(), 1u);
  EXPECT_LT(m.voice.entries[0].state->pending.floats(), 2u * 48000);  // nothing made far ahead
}

TEST(Mixer, AStretchedCleanedClipReadsNoFurtherThanItPlays) {
  // A 1 s clip cut 100 s into a 10-minute file, with "Clean up voice": at its end the stretch has
  // made the whole clip, so the rest of the file is never read, in the mix or in a loudness pass.
  struct Case {
    const char* name;
    double speed;
    std::optional<std::vector<Point>> ramp;
    double most_speed;
  };
  const Case cases[] = {{"speed 2", 2, std::nullopt, 2},
                        {"speed 0.5", 0.5, std::nullopt, 0.5},
                        {"ramp up to 3", 1, std::vector<Point>{{100, 1}, {100.5, 3}}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.file("a", sine(440, 0.3), 600);
    f.files.read.most_frames = 60 * 48000;  // a run-away read fails here
    auto clip = sound_clip("a", 0.5, 1, 100);
    clip.speed = c.speed;
    clip.ramp = c.ramp;
    clip.clean = 1;
    f.tracks = {track(TrackKind::Audio, {clip})};
    const double most_read_s = c.most_speed * 1 + 0.5;
    Mixer m = f.mixer();
    const auto out = render(m, 3 * 48000);
    ASSERT_EQ(out.size(), 2u * 3 * 48000);
    EXPECT_GT(rms(out, 30000, 66000), 0.1);  // the clip is heard
    EXPECT_LT(double(f.files.read.frames) / 48000, most_read_s);

    f.files.read.frames = 0;
    LoudnessPassContext ctx;
    ctx.make_mixer = [&f]() -> Result<Mixer> { return f.mixer(); };
    ctx.total = 3 * 48000;
    ASSERT_TRUE(loudness_pass(ctx, UseLimiter::No, 0, 0).ok());
    EXPECT_LT(double(f.files.read.frames) / 48000, most_read_s);
  }
}

TEST(Mixer, AStopIsSeenBeforeTheNextChunkIsRead) {
  Fixture f;
  f.file("a", sine(440, 0.3), 600);
  StopFlag stop;
  std::int64_t read_at_stop = 0;
  f.files.read.after_chunk = [&](std::int64_t total) {
    if (!stop.is_set()) stop.set(), read_at_stop = total;
  };
  auto clip = sound_clip("a", 0, 2, 100);
  clip.speed = 2;
  clip.clean = 1;
  Project p;
  p.tracks = {track(TrackKind::Audio, {clip})};
  LoudnessPassContext ctx;
  ctx.make_mixer = [&]() -> Result<Mixer> {
    return make_mixer(p, f.media, 0, 30, stop, f.files.opener(), &make_delay_only_suppressor);
  };
  ctx.total = 2 * 48000;
  ctx.stop = stop;
  auto r = loudness_pass(ctx, UseLimiter::No, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(EngineError::Kind::Stopped));
  EXPECT_EQ(f.files.read.frames, read_at_stop);  // not one chunk more
}

TEST(Mixer, SoftClipStaysUnderOne) {
  struct Case {
    float in, out;
  };
  for (const Case c : {Case{1.5f, 0.9999988f}, Case{0.9f, 0.9f}, Case{-0.5f, -0.5f}, Case{-1.5f, -0.9999988f}})
    EXPECT_NEAR(soft_clip_sample(c.in), c.out, 1e-7) << c.in;
  for (float x : {0.95f, 1.0f, 2.0f, 100.0f, 3e38f, INFINITY}) {
    EXPECT_LT(soft_clip_sample(x), 1.0f) << x;
    EXPECT_GT(soft_clip_sample(-x), -1.0f) << x;
  }
  Fixture f;
  f.file("a", constant(0.6f));
  f.tracks = {track(TrackKind::Audio, {sound_clip("a", 0, 1), sound_clip("a", 0, 1)})};
  Mixer m = f.mixer();
  auto out = render(m, 4800);
  EXPECT_NEAR(out[100], soft_clip_sample(1.2f), 0);
  m = f.mixer();
  m.soft_clip = false;
  out = render(m, 4800);
  EXPECT_FLOAT_EQ(out[100], 1.2f);
}

TEST(Mixer, ExportFromFrame300StartsClipsFromTheirTrueStart) {
  Fixture f;
  f.file("a", counting(), 60);
  Project p;
  p.tracks = {track(TrackKind::Audio, {sound_clip("a", 5, 20)})};
  auto m = make_mixer(p, f.media, 300, 30, std::nullopt, f.files.opener(), &make_delay_only_suppressor);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->voice.pos, 480000u);
  auto out = render(*m, 10);
  EXPECT_EQ(double(out[0]) * 1048576.0, 5 * 48000.0);
  ASSERT_EQ(f.files.opened.size(), 1u);
  EXPECT_EQ(f.files.opened[0].second, 0.0);
  StopFlag stop;
  stop.set();
  auto stopped = make_mixer(p, f.media, 300, 30, stop, f.files.opener());
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().is(EngineError::Kind::Stopped));
}

TEST(Mixer, FailuresAndHostileSound) {
  Fixture f;
  f.file("a", constant(0.1f));
  f.tracks = {track(TrackKind::Audio, {sound_clip("a", 0.5, 1)})};
  f.files.fail = true;
  Mixer m = f.mixer();
  std::vector<float> b;
  EXPECT_TRUE(mix_block(m, 4800, b).ok());  // the clip has not begun
  auto st = render(m, 48000);
  EXPECT_TRUE(st.empty());
  m = f.mixer();
  std::vector<float> block;
  Status err;
  for (int i = 0; i < 20 && err.ok(); ++i) err = mix_block(m, 4800, block);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.error().is(EngineError::Kind::CantRead));
  f.files.fail = false;

  // NaN, infinite and clipped sound through every tool: finite, under 1.0.
  f.file("n", [](std::int64_t i) { return i % 3 == 0 ? NAN : (i % 3 == 1 ? INFINITY : 3.0f); });
  auto nasty = sound_clip("n", 0, 1.2);
  nasty.clean = 1;
  nasty.eq = EqSettings{80, 120, 6, 1000, 3, 1, 8000, 4};
  nasty.comp = CompSettings{};
  nasty.speed = 1.7;
  nasty.fadeIn = 0.1;
  auto tiny = sound_clip("a", 0.3, 1.0 / 48000);  // one frame long
  auto silent = sound_clip("m", 0.5, 0.4);
  f.file("m", constant(0.0f));
  f.tracks = {track(TrackKind::Audio, {nasty, tiny, silent})};
  const auto out = f.play(1.5);
  ASSERT_EQ(out.size(), 2u * 72000);
  for (float x : out) {
    ASSERT_TRUE(std::isfinite(x));
    ASSERT_LT(std::abs(x), 1.0f);
  }
  EXPECT_NE(out[2 * 14400], 0.0f);
  EXPECT_EQ(out[2 * 68000], 0.0f);

  // Tools set far beyond reason (a project file can hold any number): the clip's sound may be
  // lost, but nothing that is not a number reaches the mix, with or without the soft clip.
  f.file("c", [](std::int64_t i) { return i % 2 ? 0.0f : 0.5f; }, 0.001);  // 48 frames, then nothing
  auto wild = sound_clip("c", 0, 1);
  wild.comp = CompSettings{-20, 4, 6, 0.01, 0.1, 1000};
  wild.eq = EqSettings{80, 120, 900, 1000, 0, 1, 8000, 0};
  wild.speed = 0.5;
  f.file("o", constant(3e38f));
  auto huge = sound_clip("o", 0.5, 0.5);
  huge.volume = 2;
  f.tracks = {track(TrackKind::Audio, {wild, huge}), track(TrackKind::Overlay, {sound_clip("a", 0, 1)})};
  for (bool soft : {true, false}) {
    Mixer wm = f.mixer();
    wm.soft_clip = soft;
    const auto wout = render(wm, 48000);
    ASSERT_EQ(wout.size(), 2u * 48000);
    for (float x : wout) ASSERT_TRUE(std::isfinite(x)) << soft;
    EXPECT_FLOAT_EQ(wout[2 * 20000], 0.1f) << soft;  // the sane clip is still heard
  }

  // A ramp clip whose in point lies a million seconds before the file: silent, nothing held.
  auto early = sound_clip("a", 0, 1, -1e6);
  early.ramp = std::vector<Point>{{0, 1}, {1, 2}};
  f.tracks = {track(TrackKind::Audio, {early})};
  f.files.opened.clear();
  const auto quiet = f.play(1.2);
  ASSERT_EQ(quiet.size(), 2u * 57600);
  EXPECT_EQ(peak_abs(quiet), 0.0);
  EXPECT_TRUE(f.files.opened.empty());
}

// Ducking: a voice that is loud from 1 s to 2 s over music at 0.1.
struct DuckFixture : Fixture {
  DuckSettings duck{12, -40, 0.15, 0.5, 0.4};
  DuckFixture(double loud_from = 1, double loud_to = 2, int music_tracks = 1) {
    file("v", [=](std::int64_t i) { return i >= loud_from * 48000 && i < loud_to * 48000 ? 0.5f : 0.0f; });
    file("m", constant(0.1f));
    tracks = {track(TrackKind::Main, {sound_clip("v", 0, 10)})};
    for (int k = 0; k < music_tracks; ++k) tracks.push_back(track(TrackKind::Audio, {sound_clip("m", 0, 10)}));
  }
  void set_duck() {
    for (auto& t : tracks)
      if (t.kind == TrackKind::Audio) t.duck = duck;
  }
};

double music_db(const std::vector<float>& out, double t, double voice = 0) {
  return db((left(out, t) - voice) / 0.1);
}

TEST(Ducking, TimingOnASyntheticVoiceSpan) {
  DuckFixture f;
  f.set_duck();
  const auto out = f.play(4, 1000);
  EXPECT_NEAR(music_db(out, 0.5), 0, 1e-6);
  EXPECT_NEAR(music_db(out, 1 - 0.15 - 0.001), 0, 1e-6);  // the fall begins one attack early
  EXPECT_NEAR(music_db(out, 1 - 0.075), -6, 0.01);        // half way down
  EXPECT_NEAR(music_db(out, 1.0, 0.5), -12, 1e-4);        // fully down as the voice starts
  EXPECT_NEAR(music_db(out, 1.9, 0.5), -12, 1e-4);
  EXPECT_NEAR(music_db(out, 2.0 + 0.4 - 0.001), -12, 1e-4);  // held after the last loud window
  EXPECT_NEAR(music_db(out, 2.4 + 0.25), -6, 0.01);          // and back over the release
  EXPECT_NEAR(music_db(out, 2.4 + 0.501), 0, 1e-6);
}

TEST(Ducking, EdgeCases) {
  {
    DuckFixture f(0, 1);  // loud from the very first frame: down from frame 0, no fall
    f.set_duck();
    const auto out = f.play(0.5);
    EXPECT_NEAR(db((out[0] - 0.5f) / 0.1), -12, 1e-4);
  }
  {
    DuckFixture f(1, 2, 2);  // two ducked tracks both go down under the voice, not each other
    f.set_duck();
    const auto out = f.play(1.5);
    EXPECT_NEAR(db((left(out, 1.2) - 0.5) / 0.2), -12, 1e-4);
    EXPECT_NEAR(db(left(out, 0.5) / 0.2), 0, 1e-4);
  }
  {
    DuckFixture f;  // only ducked music: played as it is
    f.set_duck();
    f.tracks.erase(f.tracks.begin());
    Mixer m = f.mixer();
    EXPECT_TRUE(m.ducks.empty());
    EXPECT_EQ(m.lookahead, 0u);
    EXPECT_FLOAT_EQ(left(render(m, 48000), 0.5), 0.1f);
  }
  {
    DuckFixture f;  // ducked music with no audible clip does not duck
    f.set_duck();
    f.tracks[1].clips[0].volume = 0;
    EXPECT_TRUE(f.mixer().ducks.empty());
  }
  {
    DuckFixture f;  // NaN settings: nothing lowered, nothing NaN
    f.duck = {NAN, NAN, NAN, NAN, NAN};
    f.set_duck();
    const auto out = f.play(3);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    EXPECT_FLOAT_EQ(left(out, 1.5), 0.6f);
  }
}

TEST(Mixer, HelperThreadsGiveTheSerialOutput) {
  auto build = [](unsigned threads) {
    auto f = std::make_unique<DuckFixture>(1, 3, 2);
    f->set_duck();
    f->file("a", sine(440, 0.3));
    f->file("b", sine(300, 0.2));
    auto a = sound_clip("a", 0.2, 2.5);
    a.speed = 1.5;
    a.eq = EqSettings{80, 120, 3, 1000, 2, 1, 8000, -2};
    auto b = sound_clip("b", 0.7, 2.0, 0.3);
    b.ramp = std::vector<Point>{{0.3, 0.5}, {1.5, 2}};
    b.comp = CompSettings{};
    b.clean = 0.5;
    f->tracks.push_back(track(TrackKind::Overlay, {a, b}));
    Mixer m = f->mixer();
    m.threads = threads;
    return std::make_pair(std::move(f), std::move(m));
  };
  auto [f1, serial] = build(1);
  auto [f4, parallel] = build(4);
  const auto one = render(serial, 4 * 48000, 2000);
  const auto four = render(parallel, 4 * 48000, 2000);
  ASSERT_EQ(one.size(), 2u * 4 * 48000);
  ASSERT_EQ(one, four);
}

TEST(Ducking, AttackOfHoursIsCappedAndTheGainsNeverRunShort) {
  // An attack of 10 hours: the look-ahead is 5 s + 480 frames and the fall lasts 5 s, so
  // every block finds its gains; the music is fully down when the voice starts.
  DuckFixture f(6, 7);
  f.duck.attack = 36000;
  f.set_duck();
  Mixer m = f.mixer();
  ASSERT_EQ(m.ducks.size(), 1u);
  EXPECT_EQ(m.ducks[0].attack, 240000u);
  EXPECT_EQ(m.lookahead, 240000u + 480u);
  std::vector<float> out, block;
  for (int b = 0; b < 80; ++b) {
    ASSERT_TRUE(mix_block(m, 4800, block).ok());
    out.insert(out.end(), block.begin(), block.end());
  }
  EXPECT_NEAR(music_db(out, 0.9), 0, 1e-6);
  EXPECT_NEAR(music_db(out, 3.5), -6, 0.01);
  EXPECT_NEAR(music_db(out, 6.0, 0.5), -12, 1e-4);
  // Blocks of every size see the same gains.
  DuckFixture g(6, 7);
  g.duck.attack = 36000;
  g.set_duck();
  const auto odd = g.play(8, 333);
  ASSERT_EQ(odd.size(), out.size());
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(odd[i], out[i]) << i;
}

TEST(Mixer, RealFilesThroughTheSoundReader) {
  // A 44.1 kHz mono file with one short pulse at 1 s, and a 440 Hz stereo tone, made by ffmpeg.
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const auto pulse = (dir.path() / "pulse.wav").string(), tone = (dir.path() / "tone.m4a").string();
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i \"aevalsrc='if(gte(t,1)*lt(t,1.002),0.8,0)':s=44100:d=3\" '" + pulse +
      "' && ffmpeg -v error -y -f lavfi -i \"aevalsrc='0.25*sin(2*PI*440*t)|0.25*sin(2*PI*440*t)':s=48000:d=4\" -c:a aac '" +
      tone +
      "'";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg missing";
  SoundMediaTable media = media_of({"p", "t"});
  media["p"].path = pulse;
  media["t"].path = tone;
  Project p;
  auto heard = sound_clip("p", 0.25, 2, 0.5);  // the pulse lands at 0.75 s
  auto fast = sound_clip("t", 3, 1, 0.2);      // twice as fast, same pitch
  fast.speed = 2;
  p.tracks = {track(TrackKind::Audio, {heard}), track(TrackKind::Overlay, {fast})};
  // An export from frame 15 at 30 fps: its sound begins at 0.5 s of the timeline.
  auto m = make_mixer(p, media, 15, 30, std::nullopt);
  ASSERT_TRUE(m.ok()) << m.error().debug();
  const auto out = render(*m, 4 * 48000);
  ASSERT_EQ(out.size(), 2u * 4 * 48000);
  std::size_t loudest = 0;
  for (std::size_t i = 0; i < 2 * 48000; ++i)
    if (std::abs(out[2 * i]) > std::abs(out[2 * loudest])) loudest = i;
  EXPECT_NEAR(double(loudest) / 48000, 0.25 + 0.001, 0.002);
  EXPECT_EQ(out[2 * loudest], out[2 * loudest + 1]);  // mono on both sides
  // The fast clip plays from 2.5 s to 3.5 s of the output.
  EXPECT_NEAR(pitch_hz(out, 120000 + 4000, 168000 - 4000), 440, 4.4);
  EXPECT_NEAR(db(rms(out, 120000 + 4000, 168000 - 4000)), db(0.25 / std::sqrt(2.0)), 1.0);
  EXPECT_EQ(peak_abs(std::vector<float>(out.begin() + 2 * 168000, out.end())), 0.0);  // and then ends
}

}  // namespace
}  // namespace fenn
