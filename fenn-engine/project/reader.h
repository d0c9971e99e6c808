// The reading rules every record of the project model follows, written once (internal header of
// the project readers). A record declares a table of its fields in declared order; read_record
// then gives the object form (exact keys, unknown keys skipped, a repeated known key refused, the
// first missing required key named), the array form (by position, defaults for a short array,
// the position of the first missing required field named) and the wrong-type failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fenn-engine/project/clip.h"
#include "fenn-engine/project/grade_stage.h"
#include "fenn-engine/project/hide.h"
#include "fenn-engine/project/json.h"
#include "fenn-engine/project/keys.h"
#include "fenn-engine/project/options.h"
#include "fenn-engine/project/picture.h"
#include "fenn-engine/project/project.h"
#include "fenn-engine/project/sound_settings.h"
#include "fenn-engine/project/words.h"

namespace fenn::reading {

// None when a read went well, else the failure text.
using Status = std::optional<std::string>;

// Failure texts of the reader (they reach the log only).
std::string describe(const Json& value);  // what was found: "integer `5`", "a map", ...
std::string wrong_type(const Json& found, std::string_view expected);
std::string wrong_value(const Json& found, std::string_view expected);
std::string missing_key(std::string_view key);
std::string duplicate_key(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_word(std::string_view word, std::span<const std::string_view> words);

// One entry of an object, as the readers see it (a repeated key is a further entry).
using Entry = std::pair<const std::string, Json>;
inline const Json::object_t::Container& entries(const Json& object) {
  return static_cast<const Json::object_t::Container&>(object.get_ref<const Json::object_t&>());
}
inline const Entry& deref_entry(const Entry& e) { return e; }
inline const Entry& deref_entry(const Entry* e) { return *e; }

// Field types.
Status read_value(const Json& v, double& out);         // float: any JSON number
Status read_value(const Json& v, std::uint32_t& out);  // integer written without fraction or exponent
Status read_value(const Json& v, std::string& out);
Status read_value(const Json& v, bool& out);
template <Word E>
Status read_value(const Json& v, E& out) {
  auto r = deserialize_word<E>(v);
  if (!r) return r.error();
  out = *r;
  return std::nullopt;
}

// Records, each defined beside its record.
Status read_value(const Json& v, Crop& out);
Status read_value(const Json& v, Look& out);
Status read_value(const Json& v, Fx& out);
Status read_value(const Json& v, Trans& out);
Status read_value(const Json& v, Key& out);
Status read_value(const Json& v, Keys& out);
Status read_value(const Json& v, Point& out);
Status read_value(const Json& v, Box2& out);
Status read_value(const Json& v, BoxKey& out);
Status read_value(const Json& v, Hide& out);
Status read_value(const Json& v, EqSettings& out);
Status read_value(const Json& v, CompSettings& out);
Status read_value(const Json& v, DuckSettings& out);
Status read_value(const Json& v, Clip& out);
Status read_value(const Json& v, Format& out);
Status read_value(const Json& v, Media& out);
Status read_value(const Json& v, Track& out);
Status read_value(const Json& v, Project& out);
Status read_value(const Json& v, Options& out);
Status read_value(const Json& v, Window& out);

// A list: a JSON array whose every element is read by the element's reader, in order.
template <class T>
Status read_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return wrong_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const Json& element : v) {
    T item{};
    if (auto e = read_value(element, item)) return e;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

// An optional field: null means none, anything else is read as the value.
template <class T>
Status read_value(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T item{};
  if (auto e = read_value(v, item)) return e;
  out = std::move(item);
  return std::nullopt;
}

enum class Need : std::uint8_t { Optional, Required };

template <class R>
struct Field {
  std::string_view key;
  Need need;
  Status (*read)(const Json&, R&);
};

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

// The field at member M under `key`, read by the reader of the member's type.
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Record> field(std::string_view key, Need need = Need::Optional) {
  using R = typename MemberOf<decltype(M)>::Record;
  return {key, need, [](const Json& v, R& r) -> Status { return read_value(v, r.*M); }};
}

// How a record is named in failures: its expected text and (when it has a required field) its
// array text.
struct Names {
  std::string_view expected;
  std::string_view array;
};

// Reads the fields from a run of entries (an object's, or what a Hide set aside).
template <class R, class Entries>
Status read_entries(const Entries& list, std::span<const Field<R>> fields, R& out) {
  std::uint64_t seen = 0;  // bit i: field i came; no record has more than 64 fields
  for (const auto& item : list) {
    const Entry& entry = deref_entry(item);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != entry.first) continue;
      if (seen & (std::uint64_t{1} << i)) return duplicate_key(entry.first);
      seen |= std::uint64_t{1} << i;
      if (auto e = fields[i].read(entry.second, out)) return e;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].need == Need::Required && !(seen & (std::uint64_t{1} << i))) return missing_key(fields[i].key);
  }
  return std::nullopt;
}

// The whole record from an object or an array; out starts with the record's defaults.
template <class R>
Status read_record(const Json& v, std::span<const Field<R>> fields, Names names, R& out) {
  out = R{};
  if (v.is_object()) return read_entries(entries(v), fields, out);
  if (v.is_array()) {
    const std::size_t n = v.size();
    if (n > fields.size()) return invalid_length(n, "fewer elements in array");
    for (std::size_t i = 0; i < n; ++i) {
      if (auto e = fields[i].read(v[i], out)) return e;
    }
    for (std::size_t i = n; i < fields.size(); ++i) {
      if (fields[i].need == Need::Required) return invalid_length(i, names.array);
    }
    return std::nullopt;
  }
  return wrong_type(v, names.expected);
}

// Public deserialize from a Status reader.
template <class R>
ReadResult<R> result_of(const Json& v) {
  R out{};
  if (auto e = read_value(v, out)) return read_failure(std::move(*e));
  return out;
}
template <class R>
ReadResult<std::optional<R>> optional_result_of(const Json& v) {
  std::optional<R> out;
  if (auto e = read_value(v, out)) return read_failure(std::move(*e));
  return out;
}

}  // namespace fenn::reading
