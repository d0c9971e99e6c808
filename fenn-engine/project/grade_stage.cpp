/*
 * Reads a grade's window from JSON and builds a stage from a decoded table. check_grade judges the
 * size first, then the window, and looks at the fourth bytes last, so a stage it returns has a
 * full table and finite window numbers.
 */
#include "fenn-engine/project/grade_stage.h"

#include <cmath>

#include "fenn-engine/project/reader.h"

namespace fenn {
namespace reading {
namespace {

using N = Need;
constexpr Field<Window> kWindow[] = {field<&Window::shape>("shape", N::Required), field<&Window::x>("x", N::Required),
                                     field<&Window::y>("y", N::Required),         field<&Window::w>("w", N::Required),
                                     field<&Window::h>("h", N::Required),         field<&Window::rot>("rot"),
                                     field<&Window::soft>("soft"),                field<&Window::invert>("invert")};

}  // namespace

Status read_value(const Json& v, Window& out) {
  return read_record<Window>(v, kWindow, {"struct Window", "struct Window with 8 elements"}, out);
}

}  // namespace reading

ReadResult<Window> Window::deserialize(const Json& v) { return reading::result_of<Window>(v); }

ReadResult<GradeStage> check_grade(std::vector<std::uint8_t> table, std::optional<Window> window) {
  if (table.size() != kGradeTableBytes) return read_failure(kGradeWrongSize);
  if (window) {
    // Zero and negative sizes pass; shape and invert can't be non-finite, so they are left out.
    for (double n : {window->x, window->y, window->w, window->h, window->rot, window->soft}) {
      if (!std::isfinite(n)) return read_failure(kGradeBadWindow);
    }
  }
  GradeStage stage;
  stage.window = window;
  // Fourth bytes lie at 3, 7, 11 and so on up to 143747. The scan must come before the move below,
  // which takes the bytes out of `table`.
  for (std::size_t i = 3; i < table.size(); i += 4) {
    if (table[i] != 255) {
      stage.hasAlpha = true;
      break;
    }
  }
  stage.lut = std::move(table);
  return stage;
}

}  // namespace fenn
