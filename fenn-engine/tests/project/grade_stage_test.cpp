/*
 * A grade stage is made in two steps, tested here apart: Window::deserialize turns JSON into a
 * window, and check_grade joins a decoded table with an optional window into a stage. check_grade
 * tests the table's size first, then that the window's numbers are finite, and last derives
 * hasAlpha from the table. Its errors are fixed sentences, while those of the window reader
 * describe the JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fenn-engine/project/grade_stage.h"
#include "support.h"

namespace fenn {
namespace {

using testing::Case;
using testing::parse;
using testing::run_cases;

std::vector<std::uint8_t> opaque_table() { return std::vector<std::uint8_t>(kGradeTableBytes, 255); }

TEST(CheckGrade, SizeThenWindowThenAlpha) {
  EXPECT_EQ(kGradeTableBytes, 143748u);
  // The size must match exactly; even a table short by one whole entry, 143744 bytes, is refused.
  for (std::size_t size : {std::size_t{0}, kGradeTableBytes - 1, kGradeTableBytes - 4, kGradeTableBytes + 1}) {
    auto r = check_grade(std::vector<std::uint8_t>(size, 255), std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kGradeWrongSize);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int field = 0; field < 6; ++field) {
    Window w{WindowShape::Rect, 0.5, 0.5, 0.2, 0.2, 0, 0.1, false};
    // The pointers let the loop spoil one number at a time: x, w and rot get NaN, y, h and soft
    // get infinity.
    double* numbers[] = {&w.x, &w.y, &w.w, &w.h, &w.rot, &w.soft};
    *numbers[field] = field % 2 ? inf : nan;
    auto r = check_grade(opaque_table(), w);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kGradeBadWindow);
    // The size is checked first.
    EXPECT_EQ(check_grade(std::vector<std::uint8_t>(10), w).error(), kGradeWrongSize);
  }
  // No range test: a window of width 0 or a huge turn passes.
  Window odd{WindowShape::Ellipse, -3, 7, 0, 0, 1e6, -2, true};
  auto ok = check_grade(opaque_table(), odd);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->window, odd);
  EXPECT_FALSE(ok->hasAlpha);
  EXPECT_EQ(ok->lut.size(), kGradeTableBytes);

  auto keyed = opaque_table();
  // Byte 143747 is the very end of the table, so a scan that stops early would miss it, and 254
  // shows that anything below 255 counts.
  keyed[kGradeTableBytes - 1] = 254;  // the last entry's fourth byte
  EXPECT_TRUE(check_grade(keyed, std::nullopt)->hasAlpha);
  auto colour_only = opaque_table();
  colour_only[0] = colour_only[1] = colour_only[2] = 0;  // colour bytes don't count
  EXPECT_FALSE(check_grade(colour_only, std::nullopt)->hasAlpha);
}

TEST(Window, ReadsFiveToEightValues) {
  // The three values after the box may be left out and become 0, 0 and false.
  EXPECT_EQ(*Window::deserialize(parse(R"(["rect", 0.5, 0.5, 0.2, 0.1])")),
            (Window{WindowShape::Rect, 0.5, 0.5, 0.2, 0.1, 0, 0, false}));
  EXPECT_EQ(*Window::deserialize(parse(R"({"shape": "ellipse", "x": 1, "y": 2, "w": 3, "h": 4, "rot": 5,
      "soft": 6, "invert": true})")),
            (Window{WindowShape::Ellipse, 1, 2, 3, 4, 5, 6, true}));
  // Four values are too few and nine too many. The message speaks of 8 elements although five
  // suffice.
  const Case bad[] = {
      {R"(["rect", 0.5, 0.5, 0.2])", "invalid length 4, expected struct Window with 8 elements"},
      {R"(["rect", 0.5, 0.5, 0.2, 0.1, 0, 0, false, 1])", "invalid length 9"},
      {R"({"shape": "circle", "x": 1, "y": 2, "w": 3, "h": 4})", "unknown variant `circle`"},
      {R"({"shape": "rect", "x": 1, "y": 2, "w": 3})", "missing field `h`"},
      {R"({"shape": "rect", "x": 1, "y": 2, "w": 3, "h": 4, "invert": 1})", "expected a boolean"},
  };
  run_cases(bad, Window::deserialize);
}

}  // namespace
}  // namespace fenn
