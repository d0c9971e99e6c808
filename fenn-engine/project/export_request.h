// The export or save-frame request: the project, the pages' text pictures and text scales, and
// the baked colour grades, read from the channel's first argument with the options already read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fenn-engine/project/grade_stage.h"
#include "fenn-engine/project/json.h"
#include "fenn-engine/project/options.h"
#include "fenn-engine/project/project.h"
#include "fenn-engine/project/read_result.h"

namespace fenn {

struct ExportRequest {
  Options options;
  Project project;
  std::filesystem::path output;  // empty when read; set by the export or save-frame task
  // By clip id. Texts hold the picture file's bytes as the page sent them (a PNG), not decoded.
  std::unordered_map<std::string, std::vector<std::uint8_t>> texts;
  std::unordered_map<std::string, double> textScales;
  std::unordered_map<std::string, std::vector<GradeStage>> grades;  // stages in order (GradeMap)
};

// Why a request was refused: the sentence the person sees, and a line for the log under the tag
// "export" (empty when there is nothing to log).
struct Refusal {
  std::string sentence;
  std::string log;
};

inline constexpr const char* kNothingToExport =
    "There is nothing to export yet. Add something to the timeline first.";
inline constexpr const char* kTextNotDrawn = "A text couldn't be drawn. Try again.";
inline constexpr const char* kGradeUnreadable = "A color grade couldn't be read, so nothing was exported.";

// A part of a request that can't be read, named `part` ("project", "export settings", "settings"):
// log "the {part}: {error}", answer "Something in the {part} makes no sense, so nothing was exported.".
Refusal unreadable_part(std::string_view part, std::string_view error);

// Reads `arg` (the call's first argument) in order: project, something to export, texts, text
// scales, grades. The first failure is the answer.
ReadResult<ExportRequest, Refusal> read_export_request(const Json& arg, Options options);

using GradeMap = std::unordered_map<std::string, std::vector<GradeStage>>;

// The grades object into lists of stages by clip id (one step of read_export_request). Not an
// object: nothing is added. Gives the sentence of the first failure, else none.
std::optional<std::string> read_export_grades(const Json& grades, GradeMap& out);

// One grade record {"lut": Base64, "window": Window or null} into a stage; fails with the sentence.
ReadResult<GradeStage> read_grade_stage(const Json& record);

}  // namespace fenn
