// Readers of the product channels' arguments. They take any JSON value and never fail, except
// project_id_arg, whose failure is the sentence "Which project?".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fenn-engine/project/json.h"
#include "wd-core/call_args.h"
#include "wd-core/result.h"

namespace fenn {

inline constexpr const char* kWhichProject = "Which project?";

// The first argument when it is a string of at least one character.
wd::Result<std::string> project_id_arg(const wd::CallArgs& args);
// An array's strings in order, other entries skipped; anything else gives an empty list.
std::vector<std::string> string_list_arg(const Json& value);
// Only the absolute paths, in order: on this system those that begin with "/".
std::vector<std::filesystem::path> absolute_paths_arg(const std::vector<std::string>& texts);
// Every text as a path.
std::vector<std::filesystem::path> texts_to_paths(const std::vector<std::string>& texts);
// A list holding the text, or an empty list.
std::vector<std::string> kind_list_arg(const std::optional<std::string>& kind);

// The call's arguments with every one nested deeper than kMaxJsonDepth read as null: no
// document of these channels comes near that depth, and copying one that deep would run out of
// stack.
wd::CallArgs bounded_args(wd::CallArgs args);

// A key of an object argument: its text when the key holds a string, else none (an argument
// that is not an object has no keys).
std::optional<std::string> text_key(const Json& arg, const char* key);
// The value under a key of an object argument, or null.
const Json& key_or_null(const Json& arg, const char* key);

}  // namespace fenn
