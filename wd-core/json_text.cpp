/*
 * Text and parsed values pass through here in both directions, with the parser's exceptions turned
 * into failed Results. A file read goes bytes, json_repair, parse_json, then the test for an
 * object, and the first failure ends it. The two depth functions keep their own counters or lists
 * instead of recursing, so a caller can measure nesting before running json_merge, which does
 * recurse. No function keeps state between calls.
 */
#include "wd-core/json_text.h"

#include <algorithm>
#include <set>
#include <vector>

#include "wd-core/fs.h"
#include "wd-core/utf8.h"

namespace wd {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The UTF-16 unit of "\uXXXX" at s[i] (s[i] == '\\'), or -1 when it is not such an escape.
int escape_unit(const std::string& s, size_t i) {
  // The length test comes first, so callers may pass an index past the end, as json_repair does
  // when it looks for a second escape.
  if (i + 6 > s.size()) return -1;
  if (s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = hex_value(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}
}  // namespace

std::string json_repair(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  std::string out;
  bool replaced = false;
  size_t copied = 0;  // text[copied, i) is still to be copied into out
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    int unit = escape_unit(text, i);
    if (unit < 0) {
      i += 2;  // "\u" without four hex digits, or "\" with another character ("\\" included)
      continue;
    }
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high) {
      int next = escape_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;  // a valid pair
        continue;
      }
    }
    if (low || high) {
      out.append(text, copied, i - copied);
      out += "\\ufffd";
      replaced = true;
      i += 6;
      copied = i;
      continue;
    }
    // The four hex digits left behind hold no backslash, so the loop walks over them as plain
    // characters.
    i += 2;
  }
  if (!replaced) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

size_t json_text_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skipping the escaped character keeps \" from ending the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // "[{}]" raises depth to 1, then 2, and answers 2. A closing bracket with nothing open is
      // ignored, so the unsigned depth can't wrap.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool json_depth_within(const Json& value, size_t limit) {
  std::vector<const Json*> level, next;
  if (value.is_structured()) level.push_back(&value);
  // Round 1 holds the value itself. With limit 1, [[]] passes round 1, queues the inner array and
  // fails in round 2.
  for (size_t depth = 1; !level.empty(); ++depth) {
    if (depth > limit) return false;
    next.clear();
    for (const Json* v : level)
      for (const Json& child : *v)
        if (child.is_structured()) next.push_back(&child);
    level.swap(next);
  }
  return true;
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<Json> parse_json_strict(std::string_view text) {
  // One set of keys per open object or array (arrays get an unused set to keep depths aligned).
  std::vector<std::set<std::string>> seen;
  std::string repeated;
  // The callback keeps every element and only notes a repeat, so parsing goes on and a later
  // syntax error is reported instead of the repeated key.
  auto check = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        // Only the innermost set is consulted: {"a":{"a":1}} is accepted, {"a":1,"a":2} is not.
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && repeated.empty())
          repeated = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json v = Json::parse(text.begin(), text.end(), check);
    if (!repeated.empty()) return fail("the key \"" + repeated + "\" appears twice");
    return v;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Json json_merge(Json base, const Json& patch) {
  // Recursion ends here. Merging {"a":{"y":3}} into {"a":{"x":1,"y":2}} descends into "a" and
  // gives {"a":{"x":1,"y":3}}.
  if (!base.is_object() || !patch.is_object()) return patch;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    auto found = base.find(it.key());
    if (found != base.end())
      *found = json_merge(std::move(*found), it.value());
    else
      base[it.key()] = it.value();
  }
  return base;
}

Result<Json> read_json_text(const std::filesystem::path& path) {
  WD_TRY(std::string bytes, read_file_bytes(path));
  WD_TRY(Json value, parse_json(json_repair(bytes)));
  if (!value.is_object()) return fail("not an object");
  return value;
}

std::string json_pretty(const Json& value, bool* replaced) {
  if (replaced) *replaced = false;
  // The strict dump throws on bad UTF-8, which is how the replacement is noticed; the replacing
  // dump doesn't report it.
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    if (replaced) *replaced = true;
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
  }
}

std::string json_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace wd
