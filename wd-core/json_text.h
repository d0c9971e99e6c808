// JSON text: repair before parsing, strict parsing, the deep merge of settings patches, and
// reading a JSON object from a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

// Text a JSON reader can take: invalid UTF-8 replaced by U+FFFD (each maximal invalid part),
// and \u escapes of lone UTF-16 surrogates replaced by \ufffd. Purely textual: it never makes
// valid JSON invalid, and running it again changes nothing.
std::string json_repair(std::string_view bytes);

// The deepest nesting of arrays and objects any JSON the program takes in may have (a channel
// body, a project). Copying, comparing and writing a value recurse once per level, so a deeper
// value is refused where it comes in rather than allowed to exhaust the stack later.
inline constexpr size_t kMaxJsonDepth = 256;

// The deepest nesting of arrays and objects in JSON text; brackets inside strings don't count.
// One pass, no recursion: safe on any text, whether it parses or not.
size_t json_text_depth(std::string_view text);
// Whether the value's arrays and objects nest at most `limit` deep (a scalar is 0, [] is 1).
// Walked level by level without recursion.
bool json_depth_within(const Json& value, size_t limit = kMaxJsonDepth);

// Parses JSON text; a repeated key in any object is refused ("the key \"k\" appears twice")
// instead of silently keeping the last value.
Result<Json> parse_json_strict(std::string_view text);
// Parses JSON text the ordinary way (a repeated key keeps its first place and its last value).
Result<Json> parse_json(std::string_view text);

// Deep merge: when base and patch are both objects, each member of the patch is merged into
// the base's member of that name (keeping its place) or appended; otherwise the patch wins.
// A null in the patch is stored as null; nothing is ever removed.
Json json_merge(Json base, const Json& patch);

// Reads the file, repairs and parses it; refuses a value that is not an object ("not an object").
Result<Json> read_json_text(const std::filesystem::path& path);

// Pretty text with two spaces per level, characters beyond ASCII as they are; a string that is
// not UTF-8 is written with U+FFFD in place of its bad bytes (`replaced` tells whether that
// happened).
std::string json_pretty(const Json& value, bool* replaced = nullptr);
// Compact text, with the same replacement.
std::string json_compact(const Json& value);

}  // namespace wd
