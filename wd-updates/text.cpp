/*
 * Trims and shortens UTF-8 text and converts bytes to and from Base64, without keeping any state.
 * Trimming and shortening step through the string with utf8_at, so cuts fall between characters,
 * and trimmed_capped trims first so that leading blanks don't use up the count. The decoder
 * accepts just one spelling for a given byte string.
 */
#include "wd-updates/text.h"

#include "wd-core/utf8.h"

#include <cstdint>
#include <vector>

namespace wd {

namespace {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  // Walk the characters once, remembering where the first and after the last non-blank are.
  size_t i = 0, begin = std::string_view::npos, end = 0;
  while (i < s.size()) {
    char32_t c = 0;
    size_t len = wd::utf8_at(s, i, c);
    if (len == 0) {
      len = 1;
      c = 0xFFFD;  // an invalid byte is no white space
    }
    if (!is_white(c)) {
      if (begin == std::string_view::npos) begin = i;
      // Moves on with each non-blank, so blanks inside the text are kept: for " a b " begin is 1
      // and end is 4, which gives "a b".
      end = i + len;
    }
    i += len;
  }
  if (begin == std::string_view::npos) return {};
  return std::string(s.substr(begin, end - begin));
}

std::string first_chars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < s.size(); ++n) {
    char32_t c = 0;
    size_t len = wd::utf8_at(s, i, c);
    // An invalid byte counts as one character, which also keeps the loop moving.
    i += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, i));
}

std::string trimmed_capped(std::string_view text, size_t count) { return first_chars(trim_unicode(text), count); }

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes stay zero bits: "M" (0x4D) gives n = 0x4D0000, the sextets 19 and 16, and so
    // "TQ==".
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is allowed for in the last group only; an "=" anywhere else reaches sextet and
    // fails.
    const size_t data = last ? 4 - pad : 4;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      int v = 0;
      if (k < data) {
        v = sextet(text[i + k]);
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    if (data >= 3) out += static_cast<char>((n >> 8) & 0xFF);
    if (data == 4) out += static_cast<char>(n & 0xFF);
    // The bits a short group doesn't use must be zero: "TR==" gives n = 0x4D1000, whose low 16
    // bits are not, so it is refused although its first byte equals that of "TQ==".
    if ((data == 2 && (n & 0xFFFF) != 0) || (data == 3 && (n & 0xFF) != 0)) return std::nullopt;  // not canonical
  }
  return out;
}

}  // namespace wd
