/*
 * Turns one active clip into a placed Layer and checks its box, crop, turn, blend, look, grade,
 * vignette and grain. Each case builds a Scene, adjusts the clip or its frame in place, and then
 * calls layer(), which runs place_layer on the current state. Changes made between two calls
 * therefore show in the next result. The colour matrix behind Layer::look is checked on its own at
 * the end.
 */
#include <gtest/gtest.h>

#include "fenn-engine/compose/layer.h"
#include "scene.h"

namespace fenn {
namespace {

TEST(Place, FitFillAndCropOfALandscapeVideoOnAPortraitCanvas) {
  struct Case {
    Fit fit;
    double l, r;
    double w, h;
  };
  // The media is 1920 x 1080. Fit scales by 1080 / 1920, giving 1080 x 607.5; Fill scales by 1920
  // / 1080 so the height covers the canvas. Cropping a quarter off both sides leaves 960 x 1080,
  // which fits at 1.125 as 1080 x 1215.
  const std::vector<Case> cases = {
      {Fit::Fit, 0, 0, 1080, 607.5},
      {Fit::Fill, 0, 0, 1920.0 * 1920 / 1080, 1920},
      {Fit::Fit, 0.25, 0.25, 1080, 607.5 * 2},
      {Fit::Fit, 0.6, 0.6, 1.92 * 1920 / 1080, 1920},  // a sliver: 0.001 of each side kept
  };
  for (const Case& c : cases) {
    test::Scene s(1080, 1920);
    s.media("m", 1920, 1080);
    Clip& clip = s.add(TrackKind::Main, test::solid(960, 540, 1, 2, 3), "m");
    clip.fit = c.fit;
    clip.crop.l = c.l;
    clip.crop.r = c.r;
    const Layer L = s.layer(0);
    SCOPED_TRACE(c.l);
    EXPECT_NEAR(L.w, c.w, 1e-9);
    EXPECT_NEAR(L.h, c.h, 1e-9);
    // With x and y left alone, the box stays centred on the canvas even when the crop is uneven or
    // extreme.
    EXPECT_DOUBLE_EQ(L.cx, 540);
    EXPECT_DOUBLE_EQ(L.cy, 960);
    // The crop is taken from the frame's picture (half the media's size here).
    EXPECT_DOUBLE_EQ(L.crop.x, c.l * 960);
    EXPECT_NEAR(L.crop.w, std::max(1 - c.l - c.r, 0.001) * 960, 1e-9);
    EXPECT_DOUBLE_EQ(L.crop.h, 540);
  }
}

// The 100 x 50 picture fits as 1080 x 540 and scale 2 doubles it. The clip's x is a fraction of
// the canvas width counted from the middle: 540 + 0.5 * 1080 = 1080. A layer shift of 1.0 adds one
// more canvas width, giving 2160.
TEST(Place, MiddleShiftAndMissingMedia) {
  test::Scene s(1080, 1920);
  Clip& clip = s.add(TrackKind::Main, test::solid(100, 50, 0, 0, 0));  // no media: the picture's size
  clip.x = 0.5;
  clip.scale = 2;
  clip.rot = 33;
  Layer L = s.layer(0);
  EXPECT_DOUBLE_EQ(L.cx, 1080);
  EXPECT_DOUBLE_EQ(L.w, 2160);
  EXPECT_DOUBLE_EQ(L.h, 1080);
  EXPECT_DOUBLE_EQ(L.rot, 33);
  L = s.layer(0, 0, 1.0);
  EXPECT_DOUBLE_EQ(L.cx, 2160);
  // Flips and the look come from the clip; alpha and mix from the active layer.
  clip.flipH = true;
  clip.look.brightness = 100;
  PlaceFrame pf{&s.plan, 0, &s.frames};
  L = *place_layer(pf, ActiveLayer{0, 0, 0.4, 0, LayerMix{255, 0.7}});
  EXPECT_TRUE(L.flipH);
  EXPECT_FALSE(L.flipV);
  EXPECT_EQ(L.look, look_matrix(clip.look));
  EXPECT_DOUBLE_EQ(L.alpha, 0.4);
  EXPECT_EQ(L.mix, (LayerMix{255, 0.7}));
}

// A clip without an entry in the frame table gives no layer, and place_layers drops it instead of
// failing.
TEST(Place, NoPictureIsPassedOver) {
  test::Scene s(100, 100);
  s.add(TrackKind::Main, test::solid(10, 10, 0, 0, 0));
  s.frames.clear();
  PlaceFrame pf{&s.plan, 0, &s.frames};
  EXPECT_FALSE(place_layer(pf, ActiveLayer{0, 0, 1, 0, {}}).has_value());
  EXPECT_TRUE(place_layers(pf, {ActiveLayer{0, 0, 1, 0, {}}}).empty());
}

TEST(Place, BlendOnlyOffTheMainTrack) {
  struct Case {
    TrackKind kind;
    std::optional<std::string> word;
    Blend want;
  };
  // Blend words match by exact case, so "Screen" falls back to Normal, as does a missing word. On
  // the main track even a valid word is ignored.
  for (const Case& c : {Case{TrackKind::Main, "screen", Blend::Normal}, {TrackKind::Overlay, "screen", Blend::Screen},
                        {TrackKind::Overlay, "Screen", Blend::Normal}, {TrackKind::Overlay, "multiply", Blend::Multiply},
                        {TrackKind::Overlay, "overlay", Blend::Overlay}, {TrackKind::Overlay, "add", Blend::Add},
                        {TrackKind::Overlay, std::nullopt, Blend::Normal}}) {
    test::Scene s(100, 100);
    s.add(c.kind, test::solid(10, 10, 0, 0, 0)).blend = c.word;
    EXPECT_EQ(s.layer(0).blend, c.want) << c.word.value_or("none");
  }
}

TEST(Place, VignetteAndGrainFromFx) {
  struct Case {
    double vignette, grain;
    float want_vignette;
    std::optional<float> want_amount;
  };
  // Both settings are percentages kept within 0 to 1 after dividing by 100. Infinity counts as 0
  // for the vignette, not as the maximum, and grain that is zero, negative or NaN leaves no grain
  // at all.
  for (const Case& c : {Case{50, 250, 0.5f, 1.0f}, {150, 30, 1.0f, 0.3f}, {-5, 0, 0.0f, std::nullopt},
                        {NAN, -10, 0.0f, std::nullopt}, {INFINITY, NAN, 0.0f, std::nullopt}}) {
    test::Scene s(1080, 1920);
    Clip& clip = s.add(TrackKind::Main, test::solid(10, 10, 0, 0, 0));
    clip.fx = Fx{};
    clip.fx->vignette = c.vignette;
    clip.fx->grain = c.grain;
    const Layer L = s.layer(0);
    EXPECT_EQ(L.vignette, c.want_vignette) << c.vignette;
    ASSERT_EQ(L.grain.has_value(), c.want_amount.has_value()) << c.grain;
    if (L.grain) {
      EXPECT_EQ(L.grain->amount, *c.want_amount);
      EXPECT_DOUBLE_EQ(L.grain->cell, 2.0);
    }
  }
}

TEST(Place, GrainTileMovesEveryFrame) {
  test::Scene s(1080, 1920);
  s.request.project.format.fps = 30;
  Clip& clip = s.add(TrackKind::Main, test::solid(10, 10, 0, 0, 0));
  clip.fx = Fx{};
  clip.fx->grain = 40;
  // The frame number has to come back out of the time k / 30. For k = 3 the shifts are 291 % 256 =
  // 35 and 171; both multipliers are odd, so a shift repeats only after 256 frames.
  for (uint32_t k : {0u, 1u, 2u, 3u, 100u}) {
    const Layer L = s.layer(0, k / 30.0);
    EXPECT_EQ(L.grain->shiftX, k * 97 % 256) << k;
    EXPECT_EQ(L.grain->shiftY, k * 57 % 256) << k;
  }
}

TEST(Place, GradesByClipIdWithTheMediaAspect) {
  test::Scene s(1080, 1920);
  s.media("m", 1920, 1080);
  s.add(TrackKind::Main, test::solid(10, 10, 0, 0, 0), "m");
  EXPECT_EQ(s.layer(0).grade, nullptr);
  // Scene::add names the clip of the first track "c0", and grades are looked up by that id.
  s.request.grades["c0"] = {};
  EXPECT_EQ(s.layer(0).grade, nullptr);  // an empty list is no grade
  s.request.grades["c0"].push_back(GradeStage{});
  const Layer L = s.layer(0);
  ASSERT_NE(L.grade, nullptr);
  EXPECT_EQ(L.grade->size(), 1u);
  // The aspect follows the 1920 x 1080 media, not the square 10 x 10 picture.
  EXPECT_DOUBLE_EQ(L.aspect, 1920.0 / 1080);
}

TEST(Place, KeyedTextAndCanvasText) {
  test::Scene s(1000, 2000);
  Clip& clip = s.add(TrackKind::Text, test::solid(40, 20, 0, 0, 0, 0));
  clip.keys = Keys{};
  clip.keys->scale = {{0, 1}};
  clip.keys->rot = {{0, 90}};
  ClipFrame& f = s.frame(0);
  f.keyed = true;
  f.offset = {10, 0};
  f.size = {40, 20};
  f.drawn_scale = 2;
  Layer L = s.layer(0);
  // P = 1 / 2; the offset (10, 0) turned by 90° lands 5 pixels down.
  EXPECT_DOUBLE_EQ(L.w, 20);
  // The keyed scale 1 over the drawn scale 2 halves the 40 x 20 picture to 20 x 10.
  EXPECT_DOUBLE_EQ(L.h, 10);
  EXPECT_NEAR(L.cx, 500, 1e-9);
  EXPECT_NEAR(L.cy, 1005, 1e-9);
  EXPECT_DOUBLE_EQ(L.rot, 90);
  EXPECT_EQ(L.crop, (PixelRect{0, 0, 40, 20}));
  EXPECT_EQ(L.blend, Blend::Normal);

  // A canvas picture is placed by its own origin and scale: 40 * 2 = 80 wide, centred at 30 + 80 /
  // 2 = 70. The clip's scale and turn keys are still set but have no effect, hence the turn of 0.
  f.keyed = false;
  f.kind = ClipFrameKind::Canvas;
  f.origin = {30, 40};
  f.scale = {2, 3};
  L = s.layer(0);
  EXPECT_DOUBLE_EQ(L.w, 80);
  EXPECT_DOUBLE_EQ(L.h, 60);
  EXPECT_DOUBLE_EQ(L.cx, 70);
  EXPECT_DOUBLE_EQ(L.cy, 70);
  EXPECT_DOUBLE_EQ(L.rot, 0);
}

// The matrix holds three rows of four: the weights of the three colours, then an added constant. A
// look that changes nothing gives no matrix.
TEST(LookMatrix, Cases) {
  EXPECT_FALSE(look_matrix(Look{}).has_value());
  Look b;
  b.brightness = 100;
  EXPECT_EQ(*look_matrix(b), (LookMatrix{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0}));
  Look f;
  f.fade = 100;
  EXPECT_EQ(*look_matrix(f), (LookMatrix{0.75f, 0, 0, 0.12f, 0, 0.75f, 0, 0.12f, 0, 0, 0.75f, 0.12f}));
  Look big;
  big.fade = 400;  // kept at 100
  EXPECT_EQ(*look_matrix(big), *look_matrix(f));
  Look grey;
  grey.saturation = -100;  // every row becomes the luma weights
  const LookMatrix g = *look_matrix(grey);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(g[size_t(4 * i)], 0.2126f);
    EXPECT_FLOAT_EQ(g[size_t(4 * i + 1)], 0.7152f);
    EXPECT_FLOAT_EQ(g[size_t(4 * i + 2)], 0.0722f);
  }
  Look c;
  c.contrast = 50;
  c.warmth = 100;
  const LookMatrix m = *look_matrix(c);
  EXPECT_FLOAT_EQ(m[0], 1.3f * 1.15f);
  // Contrast comes before warmth, so warmth also scales the constant contrast added: (0.5 - 0.5 *
  // 1.3) * 1.15 = -0.1725.
  EXPECT_FLOAT_EQ(m[3], (0.5f - 0.65f) * 1.15f);
  EXPECT_FLOAT_EQ(m[10], 1.3f * 0.85f);
}

}  // namespace
}  // namespace fenn
