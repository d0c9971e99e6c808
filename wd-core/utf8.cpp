#include "wd-core/utf8.h"

namespace wd {

namespace {
// The length of the valid sequence at s[i] with its code point in `cp`, or 0 with `bad` set to
// the length of the maximal invalid part to replace (at least 1).
size_t sequence_at(std::string_view s, size_t i, char32_t& cp, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) {
      bad = k;
      return 0;
    }
    cp = (cp << 6) | (x & 0x3F);
  }
  return need + 1;
}
}  // namespace

size_t utf8_at(std::string_view s, size_t i, char32_t& cp) {
  size_t bad = 0;
  return sequence_at(s, i, cp, bad);
}

size_t utf8_bad_length(std::string_view s, size_t i) {
  char32_t cp = 0;
  size_t bad = 0;
  return sequence_at(s, i, cp, bad) ? 0 : bad;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    char32_t cp = 0;
    size_t n = sequence_at(s, i, cp, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    char32_t cp = 0;
    size_t n = sequence_at(s, i, cp, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

}  // namespace wd
