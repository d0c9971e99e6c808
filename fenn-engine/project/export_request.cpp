#include "fenn-engine/project/export_request.h"

#include <fmt/format.h>

#include <cmath>

#include "fenn-engine/project/base64.h"
#include "fenn-engine/project/reader.h"

namespace fenn {
namespace {

using reading::entries;

// The value of a top-level key of the request: none when absent; `twice` when the key repeats.
struct Lookup {
  const Json* value = nullptr;
  bool twice = false;
};
Lookup lookup(const Json& object, std::string_view key) {
  Lookup found;
  if (!object.is_object()) return found;
  for (const auto& [k, v] : entries(object)) {
    if (k != key) continue;
    if (found.value) {
      found.twice = true;
      return found;
    }
    found.value = &v;
  }
  return found;
}

// The project's end: the largest start + dur over every clip of every track, from 0; a sum that
// is not a number is passed over. Infinite ends stay infinite, so the caller can refuse them.
double project_end(const Project& p) {
  double end = 0;
  for (const Track& t : p.tracks) {
    for (const Clip& c : t.clips) {
      const double e = c.start + c.dur;
      if (!std::isnan(e) && e > end) end = e;
    }
  }
  return end;
}

}  // namespace

Refusal unreadable_part(std::string_view part, std::string_view error) {
  return {fmt::format("Something in the {} makes no sense, so nothing was exported.", part),
          fmt::format("the {}: {}", part, error)};
}

ReadResult<GradeStage> read_grade_stage(const Json& record) {
  if (!record.is_object()) return read_failure(kGradeUnreadable);
  const Lookup lut = lookup(record, "lut");
  if (!lut.value || lut.twice || !lut.value->is_string()) return read_failure(kGradeUnreadable);
  auto table = decode_base64(lut.value->get_ref<const std::string&>());
  if (!table) return read_failure(kGradeUnreadable);
  const Lookup win = lookup(record, "window");
  if (win.twice) return read_failure(kGradeUnreadable);
  std::optional<Window> window;
  if (win.value && !win.value->is_null()) {
    auto w = Window::deserialize(*win.value);
    if (!w) return read_failure(kGradeUnreadable);
    window = *w;
  }
  return check_grade(std::move(*table), window);
}

std::optional<std::string> read_export_grades(const Json& grades, GradeMap& out) {
  if (!grades.is_object()) return std::nullopt;
  for (const auto& [id, list] : entries(grades)) {
    if (!list.is_array()) return kGradeUnreadable;
    std::vector<GradeStage> stages;
    stages.reserve(list.size());
    for (const Json& record : list) {
      auto stage = read_grade_stage(record);
      if (!stage) return stage.error();
      stages.push_back(std::move(*stage));
    }
    out.insert_or_assign(id, std::move(stages));
  }
  return std::nullopt;
}

ReadResult<ExportRequest, Refusal> read_export_request(const Json& arg, Options options) {
  ExportRequest req;
  req.options = options;

  // 1. The project, read first so that its sentence wins over every later one.
  const Lookup project = lookup(arg, "project");
  if (project.twice) return Failure<Refusal>{unreadable_part("project", reading::duplicate_key("project"))};
  static const Json kNull;
  auto read = Project::deserialize(project.value ? *project.value : kNull);
  if (!read) return Failure<Refusal>{unreadable_part("project", read.error())};
  req.project = std::move(*read);

  // 2. Something to export.
  const double end = project_end(req.project);
  if (req.project.tracks.empty() || !std::isfinite(end) || !(end > 0)) {
    return Failure<Refusal>{{kNothingToExport, {}}};
  }

  // 3. Text pictures, stored as the picture file's bytes.
  const Lookup texts = lookup(arg, "texts");
  if (texts.twice) return Failure<Refusal>{{kTextNotDrawn, {}}};
  if (texts.value && texts.value->is_object()) {
    for (const auto& [id, url] : entries(*texts.value)) {
      std::optional<std::vector<std::uint8_t>> bytes;
      if (url.is_string()) bytes = decode_data_url(url.get_ref<const std::string&>());
      if (!bytes) return Failure<Refusal>{{kTextNotDrawn, {}}};
      req.texts.insert_or_assign(id, std::move(*bytes));
    }
  }

  // 4. Text scales: numbers only, anything else passed over.
  const Lookup scales = lookup(arg, "textScales");
  if (scales.value && !scales.twice && scales.value->is_object()) {
    for (const auto& [id, scale] : entries(*scales.value)) {
      if (scale.is_number()) req.textScales.insert_or_assign(id, scale.get<double>());
    }
  }

  // 5. Grades.
  const Lookup grades = lookup(arg, "grades");
  if (grades.twice) return Failure<Refusal>{{kGradeUnreadable, {}}};
  if (grades.value) {
    if (auto e = read_export_grades(*grades.value, req.grades)) return Failure<Refusal>{{std::move(*e), {}}};
  }
  return req;
}

}  // namespace fenn
