/*
 * Turns single JSON values into numbers, texts, flags and words, and builds the failure texts for
 * values that don't fit. Each scalar read_value checks the JSON type first and writes out only on
 * success; it returns none, or a text from wrong_type or wrong_value, which both show the found
 * value through describe. The record reader in the header runs these functions field by field and
 * passes the first failure up. deserialize_word does the same job for the word lists, but returns
 * a ReadResult. No state is kept between calls.
 */
#include "fenn-engine/project/reader.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace fenn::reading {
namespace {

// A document text as failures show it: at most 40 bytes, cut on a UTF-8 character boundary, so
// that a failure text stays valid UTF-8 wherever it goes next (a log line, a JSON reply).
std::string shown(std::string_view s) {
  if (s.size() <= 40) return std::string(s);
  // s[end] is the first byte left out, so the cut moves back while that byte is a continuation
  // byte (10xxxxxx). A three-byte character at bytes 38 to 40 takes end from 40 to 38 and is
  // dropped whole.
  std::size_t end = 40;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "...";
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<Json::number_unsigned_t>());
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // 1080.0 shows as written, not as 1080, so the failure reads as what it is.
      if (d == std::trunc(d) && std::fabs(d) < 1e15) return fmt::format("floating point `{:.1f}`", d);
      return fmt::format("floating point `{}`", d);
    }
    case Json::value_t::string: return fmt::format("string \"{}\"", shown(v.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string wrong_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}
// For a value whose JSON type fits but whose number doesn't, such as -1 or 5000000000 for a u32.
std::string wrong_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}
std::string missing_key(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_key(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string unknown_word(std::string_view word, std::span<const std::string_view> words) {
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Commas between the words and "or" before the last: the TrackKind list reads main, overlay,
    // text or audio.
    if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
    list += fmt::format("`{}`", words[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", shown(word), words.size() == 1 ? list : "one of " + list);
}

Status read_value(const Json& v, double& out) {
  if (!v.is_number()) return wrong_type(v, "f64");
  out = v.get<double>();  // integers go to the nearest double
  return std::nullopt;
}

Status read_value(const Json& v, std::uint32_t& out) {
  // The parser tells integers written without fraction or exponent from floats: 1080.0 and 1e3
  // are floats, and fail as a wrong type even when whole.
  if (v.is_number_unsigned()) {
    auto n = v.get<Json::number_unsigned_t>();
    // Compared at full width before the cast, which would turn 4294967296 into 0.
    if (n > std::numeric_limits<std::uint32_t>::max()) return wrong_value(v, "u32");
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  // is_number_integer is true for unsigned values too, but the branch above has taken those. The
  // parser sends only negative integers here; the upper bound matters for a Json built in code
  // from a signed number.
  if (v.is_number_integer()) {
    auto n = v.get<Json::number_integer_t>();
    if (n < 0 || n > static_cast<Json::number_integer_t>(std::numeric_limits<std::uint32_t>::max())) {
      return wrong_value(v, "u32");
    }
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  return wrong_type(v, "u32");
}

Status read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return wrong_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

Status read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

}  // namespace fenn::reading

namespace fenn {

template <Word E>
ReadResult<E> deserialize_word(const Json& v) {
  using namespace reading;
  constexpr auto& words = WordList<E>::words;
  const std::string expected = fmt::format("enum {}", WordList<E>::name);
  auto pick = [&](const std::string& w) -> ReadResult<E> {
    for (std::size_t i = 0; i < words.size(); ++i) {
      // The position becomes the enumerator: "text" at index 2 gives TrackKind::Text. Words and
      // enumerators must therefore stay in the same order.
      if (words[i] == w) return static_cast<E>(i);
    }
    return read_failure(unknown_word(w, words));
  };
  if (v.is_string()) return pick(v.get_ref<const std::string&>());
  if (v.is_object()) {
    const auto& list = entries(v);
    // Entries are counted, not distinct keys, so an object that repeats "main" has length 2 and
    // fails, as the empty object does with 0.
    if (list.size() != 1) return read_failure(invalid_length(list.size(), fmt::format("{} with one key", expected)));
    auto word = pick(list.front().first);
    if (!word) return word;
    // The word is checked first, so an unknown word is reported even when its value is wrong as
    // well.
    if (!list.front().second.is_null()) return read_failure(wrong_type(list.front().second, "unit variant"));
    return word;
  }
  return read_failure(wrong_type(v, expected));
}

// The header only declares the template, so each word type needs its instantiation here. A new
// list without one compiles but fails to link where it is read.
template ReadResult<WindowShape> deserialize_word<WindowShape>(const Json&);
template ReadResult<TrackKind> deserialize_word<TrackKind>(const Json&);
template ReadResult<ClipType> deserialize_word<ClipType>(const Json&);
template ReadResult<Fit> deserialize_word<Fit>(const Json&);
template ReadResult<TransKind> deserialize_word<TransKind>(const Json&);
template ReadResult<Quality> deserialize_word<Quality>(const Json&);
template ReadResult<Codec> deserialize_word<Codec>(const Json&);
template ReadResult<Ease> deserialize_word<Ease>(const Json&);
template ReadResult<HideKind> deserialize_word<HideKind>(const Json&);
template ReadResult<HideShape> deserialize_word<HideShape>(const Json&);

}  // namespace fenn
