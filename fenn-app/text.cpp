/*
 * Converts text between UTF-8 and code points, classifies characters, takes names and endings out
 * of paths, and makes random UUIDs. Checking and reading UTF-8 rests on wd-core, while encoding is
 * written out here. The functions share no state, so they can be called in any order.
 */
#include "fenn-app/text.h"

#include "wd-core/utf8.h"

#include <sys/random.h>

#include <array>
#include <cstdio>

namespace fenn {

std::string utf8_lossy(std::string_view s) { return wd::utf8_lossy(s); }

bool is_valid_utf8(std::string_view s) { return wd::is_valid_utf8(s); }

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    // A length of 0 means that no valid sequence starts at i. One U+FFFD then stands for the whole
    // bad stretch, and i moves past it.
    if (size_t n = wd::utf8_at(s, i, cp)) {
      out += cp;
      i += n;
    } else {
      out += U'\uFFFD';
      i += wd::utf8_bad_length(s, i);
    }
  }
  return out;
}

std::string utf8_encode(std::u32string_view points) {
  std::string out;
  for (char32_t c : points) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC takes this branch: 0x20AC >> 12 is 2, giving E2, then the two lower groups of six
      // bits give 82 and AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string display_name(const std::filesystem::path& path) {
  const std::string& s = path.native();
  // The last component that names something: "." and empty pieces are no names.
  size_t end = s.size();
  // Each round drops trailing slashes and looks at one piece from the end. "/a/b/./" first yields
  // ".", which is skipped, then "b".
  while (true) {
    while (end > 0 && s[end - 1] == '/') --end;
    // Nothing is left of paths such as "/" or "./", so the whole path serves as the name.
    if (end == 0) return utf8_lossy(s);
    size_t start = s.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view piece(s.data() + start, end - start);
    if (piece == ".") {
      end = start;
      continue;
    }
    // ".." doesn't tell which folder it leads to, so the whole path is shown instead.
    if (piece == "..") return utf8_lossy(s);
    return utf8_lossy(piece);
  }
}

bool file_ending(std::string_view name, std::string& ending) {
  // Without this test the dot at index 1 would count, and ".." would have an empty ending.
  if (name == "..") return false;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  ending.assign(name.substr(dot + 1));
  return true;
}

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted; a failed call adds nothing and
  // is tried again.
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // The high half of byte 6 becomes the version digit 4, and the top bits of byte 8 become 10, so
  // that digit is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 36 characters and the closing zero byte.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

}  // namespace fenn
