// The preview must equal the export: the page model wrote renderer/tests/vectors/ (keyed values,
// the layers of every frame with their hide boxes, look matrices and placement), and the engine must give the same
// numbers bit for bit (both compute in doubles, in the same order; the look matrix is kept in
// 32-bit floats here, so it equals the page's double rounded to a float).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fenn-engine/compose/hides.h"
#include "fenn-engine/compose/keys.h"
#include "fenn-engine/compose/layer.h"
#include "fenn-engine/compose/layers.h"
#include "fenn-engine/project/json.h"
#include "fenn-engine/project/project.h"
#include "fenn-engine/tests/page_vectors.h"
#include "scene.h"

namespace fenn {
namespace {

Json vectors(const std::string& name) { return test::page_vectors(name); }

// Any word not listed, "linear" included, reads as Linear, so an unknown ease in the vectors
// raises no error here and can only show up as differing values.
Ease ease_of(const std::string& word) {
  if (word == "in") return Ease::In;
  if (word == "out") return Ease::Out;
  if (word == "both") return Ease::Both;
  if (word == "hold") return Ease::Hold;
  return Ease::Linear;
}

TEST(PageVectors, KeyedValuesWithEveryEase) {
  const Json cases = vectors("keys.json");
  // The lower limit on cases, like the count of checked values at the end, keeps a shortened or
  // empty vector file from passing without testing anything.
  ASSERT_GE(cases.size(), 45u);
  size_t checked = 0;
  for (const Json& c : cases) {
    std::vector<Key> keys;
    for (const Json& k : c["keys"]) keys.push_back(Key{k["t"].get<double>(), k["v"].get<double>(), ease_of(k["ease"])});
    for (size_t i = 0; i < c["t"].size(); ++i) {
      const double t = c["t"][i].get<double>();
      const auto got = key_value_at(keys, t);
      ASSERT_TRUE(got.has_value());
      // Compared with EXPECT_EQ, not a tolerance, because the two sides must agree to the last
      // bit. A reordered sum in key_value_at could be enough to fail here.
      EXPECT_EQ(*got, c["v"][i].get<double>()) << c["keys"].dump() << " at " << t;
      ++checked;
    }
  }
  EXPECT_GT(checked, 300u);
}

// Walks the recorded frames of one project and compares the layers in order, so a change in
// stacking order fails as surely as a wrong number.
TEST(PageVectors, LayersOfEveryFrame) {
  const Json file = vectors("layers.json");
  auto read = Project::deserialize(file["project"]);
  ASSERT_TRUE(read.ok()) << read.error();
  // This refers into the result held by `read`, which must therefore live as long as the loop.
  const Project& p = *read;
  const double fps = p.format.fps;
  for (const Json& c : file["cases"]) {
    const auto frame = c["frame"].get<uint64_t>();
    // The time is one division of the frame number. Adding up frame lengths instead would gather
    // rounding errors and break the exact comparison.
    const auto got = layers_at(p, static_cast<double>(frame) / fps);
    const Json& want = c["layers"];
    // Stops the test on a mismatch, since the loop below indexes both lists with the same counter.
    ASSERT_EQ(got.size(), want.size()) << "frame " << frame;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(frame) + " layer " + std::to_string(i));
      EXPECT_EQ(got[i].track, want[i]["track"].get<uint64_t>());
      EXPECT_EQ(got[i].clip, want[i]["clip"].get<uint64_t>());
      EXPECT_EQ(got[i].alpha, want[i]["alpha"].get<double>());
      const Clip& clip = p.tracks[got[i].track].clips[got[i].clip];
      const Json& boxes = want[i]["boxes"];
      // A clip without hides must have an empty box list. This also guards the loop below, which
      // dereferences clip.hides only when at least one box is expected.
      ASSERT_EQ(clip.hides ? clip.hides->size() : 0u, boxes.size());
      for (size_t k = 0; k < boxes.size(); ++k) {
        // The boxes are taken at the time recorded for the layer, not at the time of the frame.
        const Box2 b = box_at((*clip.hides)[k], want[i]["time"].get<double>());
        EXPECT_EQ(b.x, boxes[k]["x"].get<double>()) << "hide " << k;
        EXPECT_EQ(b.y, boxes[k]["y"].get<double>()) << "hide " << k;
        EXPECT_EQ(b.w, boxes[k]["w"].get<double>()) << "hide " << k;
        EXPECT_EQ(b.h, boxes[k]["h"].get<double>()) << "hide " << k;
      }
      EXPECT_EQ(got[i].shift, want[i]["shift"].get<double>());
      if (want[i]["mix"].is_null()) {
        EXPECT_FALSE(got[i].mix.has_value());
      } else {
        ASSERT_TRUE(got[i].mix.has_value());
        EXPECT_EQ(got[i].mix->grey, want[i]["mix"]["grey"].get<int>());
        EXPECT_EQ(got[i].mix->part, want[i]["mix"]["part"].get<double>());
      }
    }
  }
}

TEST(PageVectors, LookMatrices) {
  const Json file = vectors("look.json");
  for (const Json& c : file["looks"]) {
    Look look;
    look.brightness = c["look"]["brightness"];
    look.contrast = c["look"]["contrast"];
    look.saturation = c["look"]["saturation"];
    look.warmth = c["look"]["warmth"];
    look.fade = c["look"]["fade"];
    const auto m = look_matrix(look);
    // Exact zeros are meant: one non-zero setting is enough for look_matrix to have to answer a
    // matrix.
    const bool plain = look.brightness == 0 && look.contrast == 0 && look.saturation == 0 && look.warmth == 0 && look.fade == 0;
    // A look that changes nothing is no look step at all; the page's matrix is the identity then.
    ASSERT_EQ(m.has_value(), !plain) << c["look"].dump();
    for (size_t i = 0; i < 12; ++i) {
      // The page's double is rounded to a float first; comparing the float entry with the double
      // itself would fail on most fractions, such as 0.12.
      const float want = static_cast<float>(c["m"][i].get<double>());
      if (m) {
        EXPECT_EQ((*m)[i], want) << c["look"].dump() << " entry " << i;
      } else {
        // Entries 0, 5 and 10 are the diagonal of the three rows of four, so this is the identity
        // with nothing added.
        EXPECT_EQ(want, (i % 5 == 0 ? 1.0f : 0.0f));
      }
    }
  }
}

TEST(PageVectors, PlacementByTheClip) {
  const Json file = vectors("look.json");
  ASSERT_GE(file["place"].size(), 20u);
  for (const Json& c : file["place"]) {
    test::Scene s(c["W"].get<uint32_t>(), c["H"].get<uint32_t>());
    s.media("m", c["media"]["w"].get<uint32_t>(), c["media"]["h"].get<uint32_t>());
    // The picture's 16 x 9 size is only there so that the clip has a frame to place; the expected
    // boxes follow the media size registered above.
    Clip& clip = s.add(TrackKind::Main, test::solid(16, 9, 0, 0, 0), "m");
    const Json& k = c["clip"];
    clip.fit = k["fit"] == "fill" ? Fit::Fill : Fit::Fit;
    clip.scale = k["scale"];
    clip.x = k["x"];
    clip.y = k["y"];
    clip.rot = k["rot"];
    clip.crop.l = k["crop"]["l"];
    clip.crop.t = k["crop"]["t"];
    clip.crop.r = k["crop"]["r"];
    clip.crop.b = k["crop"]["b"];
    // Cases without keys leave clip.keys unset. In cases with keys an empty list is fine: that
    // value then comes from the clip's own number, and opacity is left empty this way.
    if (k.contains("keys")) {
      auto list = [](const Json& keys) {
        std::vector<Key> out;
        for (const Json& x : keys) out.push_back(Key{x["t"].get<double>(), x["v"].get<double>(), ease_of(x["ease"])});
        return out;
      };
      Keys keys;
      keys.x = list(k["keys"]["x"]);
      keys.y = list(k["keys"]["y"]);
      keys.scale = list(k["keys"]["scale"]);
      keys.rot = list(k["keys"]["rot"]);
      clip.keys = keys;
    }
    // The layer is placed at the recorded time, which decides the keyed position, scale and turn;
    // cases without keys use the clip's fixed numbers.
    const Layer L = s.layer(0, c["t"].get<double>());
    SCOPED_TRACE(k.dump());
    EXPECT_EQ(L.cx, c["cx"].get<double>());
    EXPECT_EQ(L.cy, c["cy"].get<double>());
    EXPECT_EQ(L.w, c["w"].get<double>());
    EXPECT_EQ(L.h, c["h"].get<double>());
    EXPECT_EQ(L.rot, c["rot"].get<double>());
  }
}

}  // namespace
}  // namespace fenn
