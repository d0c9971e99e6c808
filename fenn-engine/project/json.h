// The JSON value the project readers work on, and strict parsing of JSON text into it.
//
// Json is nlohmann's ordered_json. parse_json keeps every entry of an object in document order,
// a repeated key included (as a second entry), so the readers can refuse a known key that comes
// twice; nlohmann's own parser would silently keep only the last value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fenn-engine/project/read_result.h"

namespace fenn {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted; project documents stay below 20.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses one JSON text (RFC 8259, UTF-8 checked, no comments, nothing after the value).
// Objects keep repeated keys. Fails with a text for the log.
ReadResult<Json> parse_json(std::string_view text);

// The same value from an already parsed plain nlohmann::json (whose objects can no longer hold a
// repeated key). Fails only when nested deeper than kMaxJsonDepth.
ReadResult<Json> from_plain_json(const nlohmann::json& value);

}  // namespace fenn
