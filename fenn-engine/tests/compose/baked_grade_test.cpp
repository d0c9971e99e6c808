// A grade baked by the pages (renderer/tests/vectors/grade_bake.json, written by the page tests):
// its tables go through the export request's reader and the compositor. A colour on the table's
// grid comes out within one level of what the pages' colour maths gives for it, and a colour
// between grid points within one level of the preview's reading of the same table.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "fenn-engine/compose/compose.h"
#include "fenn-engine/project/export_request.h"
#include "fenn-engine/project/json.h"
#include "fenn-engine/tests/page_vectors.h"
#include "fixtures.h"

namespace fenn {
namespace {

Json vectors() { return test::page_vectors("grade_bake.json"); }

TEST(BakedGrade, PageTablesDrawThePagesColours) {
  const Json doc = vectors();
  ASSERT_TRUE(doc.is_object());
  Json grades = Json::object();
  grades["v"] = doc.at("stages");
  GradeMap map;
  ASSERT_EQ(read_export_grades(grades, map), std::nullopt);
  const std::vector<GradeStage>& stages = map.at("v");
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_FALSE(stages[0].hasAlpha);

  const Json& samples = doc.at("samples");
  const uint32_t n = uint32_t(samples.size());
  Picture pic = Picture::blank(n, 1);
  for (uint32_t i = 0; i < n; ++i) {
    const Json& rgb = samples[i].at("rgb");
    uint8_t* p = test::px(pic, i, 0);
    p[0] = rgb[2].get<uint8_t>();
    p[1] = rgb[1].get<uint8_t>();
    p[2] = rgb[0].get<uint8_t>();
    p[3] = 255;
  }
  pic.opaque = true;
  Layer layer;
  layer.picture = test::share(std::move(pic));
  layer.crop = {0, 0, double(n), 1};
  layer.cx = n / 2.0;
  layer.cy = 0.5;
  layer.w = n;
  layer.h = 1;
  layer.grade = &stages;
  Picture frame = Picture::blank(n, 1);
  compose_frame(frame, {0, 0, 0}, {layer}, 1);

  double worst = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Json& want = samples[i].at("want");
    const uint8_t* p = test::px(frame, i, 0);
    const int got[3] = {p[2], p[1], p[0]};
    for (int c = 0; c < 3; ++c) {
      const double off = std::fabs(got[c] - want[c].get<double>());
      worst = std::max(worst, off);
      EXPECT_LE(off, 1.0) << "sample " << i << " channel " << c;
    }
  }
  RecordProperty("worst", std::to_string(worst));
}

TEST(BakedGrade, ATableOfTheWrongSizeIsRefused) {
  Json grades = Json::parse(R"({"v": [{"lut": "AAAA", "window": null}]})");
  GradeMap map;
  EXPECT_EQ(read_export_grades(grades, map), std::optional<std::string>(kGradeWrongSize));
}

}  // namespace
}  // namespace fenn
