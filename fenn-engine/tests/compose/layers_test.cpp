/*
 * Checks which clips layers_at lists at a given time, and the alpha, shift and colour mix each one
 * gets from fades, opacity keys and transitions. The projects are built by hand from the small
 * helpers below. A listed layer names its clip by track and clip index, so the tests compare
 * indexes as well as numbers.
 */
#include <gtest/gtest.h>

#include "fenn-engine/compose/layers.h"

namespace fenn {
namespace {

Clip clip_at(double start, double dur, ClipType type = ClipType::Video) {
  Clip c;
  c.start = start;
  c.dur = dur;
  c.type = type;
  return c;
}

Track track_of(TrackKind kind, std::vector<Clip> clips) {
  Track t;
  t.kind = kind;
  t.clips = std::move(clips);
  return t;
}

// Main track: clip 0 over [0, 5), clip 1 from 4 s with a 1 s transition of `kind`.
Project two_with(TransKind kind) {
  Project p;
  Clip b = clip_at(4, 5);
  b.trans = Trans{kind, 1};
  p.tracks.push_back(track_of(TrackKind::Main, {clip_at(0, 5), b}));
  return p;
}

// Fades multiply the opacity. At 2.25 s a quarter of the fade-in has passed: 0.25 * 0.5 = 0.125.
// At 5 s one of the two fade-out seconds is left: 0.5 * 0.5 = 0.25.
TEST(Layers, FadesAndOpacity) {
  Project p;
  Clip c = clip_at(2, 4);
  c.fadeIn = 1;
  c.fadeOut = 2;
  c.opacity = 0.5;
  p.tracks.push_back(track_of(TrackKind::Main, {c}));
  ASSERT_EQ(layers_at(p, 2.25).size(), 1u);
  EXPECT_DOUBLE_EQ(layers_at(p, 2.25)[0].alpha, 0.125);
  EXPECT_TRUE(layers_at(p, 2).empty());  // alpha 0 at the very start
  EXPECT_DOUBLE_EQ(layers_at(p, 5)[0].alpha, 0.25);
}

TEST(Layers, OpacityKeysAreClamped) {
  Project p;
  Clip c = clip_at(0, 4);
  c.keys = Keys{};
  c.keys->opacity = {{0, 1.4}, {2, 1.4}, {3, -0.2}};
  p.tracks.push_back(track_of(TrackKind::Overlay, {c}));
  EXPECT_DOUBLE_EQ(layers_at(p, 1)[0].alpha, 1.0);
  // The clip still runs at 3.5 s; it is missing because -0.2 is clamped to 0 and a layer with
  // alpha 0 is dropped.
  EXPECT_TRUE(layers_at(p, 3.5).empty());
}

TEST(Layers, TransitionsThroughBlackSlideAndDissolve) {
  {
    const Project p = two_with(TransKind::Black);
    // A fifth of the way in, the old clip is mixed 2 * 0.2 = 0.4 into black. At the half-way point
    // the new clip takes over fully black, and the mix then falls again: 2 * (1 - 0.8) = 0.4.
    auto at = layers_at(p, 4.2);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].clip, 0u);
    EXPECT_EQ(at[0].mix->grey, 0);
    EXPECT_NEAR(at[0].mix->part, 0.4, 1e-12);
    at = layers_at(p, 4.5);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].clip, 1u);
    EXPECT_DOUBLE_EQ(at[0].mix->part, 1.0);
    at = layers_at(p, 4.8);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_NEAR(at[0].mix->part, 0.4, 1e-12);
    EXPECT_FALSE(layers_at(p, 6)[0].mix.has_value());
  }
  {
    const Project p = two_with(TransKind::White);
    EXPECT_EQ(layers_at(p, 4.2)[0].mix->grey, 255);
  }
  {
    const auto at = layers_at(two_with(TransKind::Slide), 4.25);
    ASSERT_EQ(at.size(), 2u);
    // Both clips move together by the progress: the old one to -0.25, the new one from 1 to 0.75.
    EXPECT_DOUBLE_EQ(at[0].shift, -0.25);
    EXPECT_DOUBLE_EQ(at[1].shift, 0.75);
    EXPECT_DOUBLE_EQ(at[0].alpha, 1);
  }
  {
    const auto at = layers_at(two_with(TransKind::Dissolve), 4.25);
    ASSERT_EQ(at.size(), 2u);
    // The old clip stays at full alpha while the new one fades in.
    EXPECT_DOUBLE_EQ(at[0].alpha, 1);
    EXPECT_DOUBLE_EQ(at[1].alpha, 0.25);
  }
}

TEST(Layers, TransitionsOnlyCountAfterTheFirstMainClip) {
  Project p;
  Clip first = clip_at(0, 5);
  first.trans = Trans{TransKind::Dissolve, 2};
  p.tracks.push_back(track_of(TrackKind::Main, {first}));
  Clip over = clip_at(0, 5);
  over.trans = Trans{TransKind::Black, 2};
  // The overlay clip is put second in its list, so it is its track kind, not its place, that makes
  // its transition count for nothing.
  p.tracks.push_back(track_of(TrackKind::Overlay, {clip_at(10, 1), over}));
  const auto at = layers_at(p, 0.5);
  ASSERT_EQ(at.size(), 2u);
  for (const auto& l : at) {
    EXPECT_DOUBLE_EQ(l.alpha, 1);
    EXPECT_FALSE(l.mix.has_value());
  }
  EXPECT_EQ(at[1].track, 1u);
  EXPECT_EQ(at[1].clip, 1u);
}

TEST(Layers, HiddenAndSoundAreNeverListedButCount) {
  Project p;
  p.tracks.push_back(track_of(TrackKind::Main, {clip_at(0, 5), clip_at(0, 5, ClipType::Audio)}));
  Track hidden = track_of(TrackKind::Overlay, {clip_at(0, 5)});
  hidden.hidden = true;
  p.tracks.push_back(hidden);
  p.tracks.push_back(track_of(TrackKind::Audio, {clip_at(0, 5)}));
  p.tracks.push_back(track_of(TrackKind::Text, {clip_at(0, 5, ClipType::Text)}));
  const auto at = layers_at(p, 1);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].track, 0u);
  EXPECT_EQ(at[0].clip, 0u);
  // Hidden and sound tracks keep their numbers, so the text track is still 3.
  EXPECT_EQ(at[1].track, 3u);
  EXPECT_TRUE(layers_at(p, -1).empty());
  EXPECT_TRUE(layers_at(p, 5).empty());
}

// The tolerance moves both ends earlier: a clip starting 0.00005 s late is already on, and one
// with only 0.00005 s left is already off.
TEST(Layers, OnTestAllowsATenthOfAMillisecond) {
  const Clip c = clip_at(1.00005, 1);
  EXPECT_TRUE(clip_is_on(c, 1.0));
  EXPECT_FALSE(clip_is_on(c, 0.9998));
  EXPECT_FALSE(clip_is_on(clip_at(0, 1.00005), 1.0));
  EXPECT_TRUE(clip_is_on(clip_at(0, 1.0002), 1.0));
}

}  // namespace
}  // namespace fenn
