/*
 * Turns a page's message body into an argument list with byte blobs, and reads single arguments
 * leniently by position. Decoding checks the length prefix, then the JSON's depth and form, then
 * cuts the blobs out by a running offset; each failure gives the same error. The text, flag and
 * number readers go through at(), so a missing argument acts like an explicit null. Encoding
 * writes the same layout.
 */
#include "wd-core/call_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "wd-core/app_info.h"
#include "wd-core/json_text.h"
#include "wd-core/numbers.h"

namespace wd {

namespace {
// A static value lets at() return a reference that stays valid after the call.
const Json& null_json() {
  static const Json n;
  return n;
}
const std::vector<std::string>& no_blobs() {
  static const std::vector<std::string> none;
  return none;
}

// Decodes one UTF-8 code point at s[i] (the text is valid UTF-8), advancing i.
char32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // The lead byte's marker bits are masked off, then each following byte adds six bits: C2 A0
  // gives 2, then (2 << 6) | 0x20 = 0xA0, a no-break space.
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode(std::string_view s) {
  size_t i = 0, begin = std::string_view::npos, end = 0;
  while (i < s.size()) {
    size_t at = i;
    char32_t cp = next_code_point(s, i);
    if (!is_unicode_space(cp)) {
      if (begin == std::string_view::npos) begin = at;
      // Moves past each non-space character, so inner spaces stay: " 1 2 " gives begin 1, end 4
      // and the text "1 2".
      end = i;
    }
  }
  if (begin == std::string_view::npos) return {};
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

CallArgs CallArgs::from_value(const Json& value) {
  if (value.is_null()) return CallArgs{};
  // An array is spread one level: [1,2] gives two arguments, [[1,2]] gives one that is an array.
  if (value.is_array()) return CallArgs(std::vector<Json>(value.begin(), value.end()));
  return CallArgs(std::vector<Json>{value});
}

const Json& CallArgs::at(size_t i) const { return i < args_.size() ? args_[i] : null_json(); }

// The slot stays in the list, so the other arguments keep their positions.
Json CallArgs::take(size_t i) { return i < args_.size() ? std::exchange(args_[i], Json()) : Json(); }

std::string CallArgs::text(size_t i) const {
  const Json& v = at(i);
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return json_compact(v);
}

bool CallArgs::flag(size_t i) const {
  const Json& v = at(i);
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) {
    double d = v.get<double>();
    return d != 0 && !std::isnan(d);
  }
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return true;
}

std::optional<double> CallArgs::number(size_t i) const {
  const Json& v = at(i);
  if (v.is_number()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (v.is_string()) return parse_decimal(trim_unicode(v.get_ref<const std::string&>()));
  return std::nullopt;
}

const std::vector<std::string>& CallArgs::blobs() const { return blobs_ ? *blobs_ : no_blobs(); }

Error ipc_body_error() { return fail(current_app_info().display_name + " couldn't read that message."); }

Result<CallArgs> decode_ipc_body(std::string_view body) {
  auto refuse = [] { return ipc_body_error(); };
  if (body.size() < 4 || body.size() > kMaxIpcBodyBytes) return refuse();
  uint64_t n = 0;
  // Reads from the highest byte down: 05 01 00 00 gives n = 0x105 = 261.
  for (int k = 3; k >= 0; --k) n = (n << 8) | static_cast<unsigned char>(body[static_cast<size_t>(k)]);
  // n fits in 32 bits, so the 64-bit sum can't wrap; past this check the JSON lies wholly inside
  // the body.
  if (body.size() < 4 + n) return refuse();
  const std::string text = json_repair(body.substr(4, n));
  // Refused before parsing: a deeper value would overflow the stack when it is copied or written.
  if (json_text_depth(text) > kMaxJsonDepth) return refuse();
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return refuse();
  Json& obj = *parsed;

  auto blobs = std::make_shared<std::vector<std::string>>();
  auto sizes = obj.find("sizes");
  if (sizes != obj.end() && sizes->is_array()) {
    // Blobs start after the n raw bytes, not after the repaired text, whose length may differ.
    // With n = 10, a 30-byte body and sizes [6, 10], the offset goes 14, 20, 30 and fits exactly;
    // a further size of 1 would be refused.
    uint64_t offset = 4 + n;
    for (const Json& s : *sizes) {
      // Whole non-negative numbers stored as integers: 2.0 and -1 are refused.
      if (!s.is_number_unsigned()) return refuse();
      uint64_t len = s.get<uint64_t>();
      // Checked before adding, because a wrapped sum would look small and pass the end check
      // below.
      if (len > std::numeric_limits<uint64_t>::max() - offset) return refuse();
      uint64_t end = offset + len;
      if (end > body.size()) return refuse();
      blobs->emplace_back(body.substr(offset, len));
      offset = end;
    }
  }
  auto args = obj.find("args");
  // "args" is required, while a missing "sizes" just means no blobs.
  if (args == obj.end() || !args->is_array()) return refuse();
  std::vector<Json> list;
  list.reserve(args->size());
  for (auto& a : *args) list.push_back(std::move(a));
  return CallArgs(std::move(list), std::move(blobs));
}

std::string encode_ipc_body(const Json& args, const std::vector<std::string>& blobs) {
  Json sizes = Json::array();
  for (const auto& b : blobs) sizes.push_back(b.size());
  std::string json = json_compact(Json{{"args", args}, {"sizes", sizes}});
  std::string out;
  uint32_t n = static_cast<uint32_t>(json.size());
  // Lowest byte first, the order decode_ipc_body expects: 261 is written as 05 01 00 00.
  for (int k = 0; k < 4; ++k) out += static_cast<char>((n >> (8 * k)) & 0xFF);
  out += json;
  for (const auto& b : blobs) out += b;
  return out;
}

}  // namespace wd
