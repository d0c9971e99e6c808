/*
 * Builds page addresses for local files by percent-encoding the path behind a base, and decodes
 * such paths again. The base is shared by the whole process under a mutex: until one is set, the
 * pages' own origin is used, so addresses made before and after that differ.
 */
#include "wd-app/file_urls.h"

#include "wd-core/app_info.h"
#include "wd-core/utf8.h"

#include <mutex>

namespace wd {
namespace {

bool is_plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::mutex base_mutex;
std::optional<std::string> base_text;

}  // namespace

std::string encode_file_path(std::string_view path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3 / 2);
  for (unsigned char c : path) {
    if (is_plain(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      // The high four bits come first: a space, 0x20, becomes "%20".
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // The "%" and its two digits need three bytes from here on.
      if (text.size() - i < 3) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips both digits, so decoding happens once: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Checked on the whole result, because an escape can hide a NUL and one character may span
  // several: "%C3%A9" is valid only together.
  if (out.find('\0') != std::string::npos || !is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string page_origin(std::string_view scheme) { return std::string(scheme) + "://localhost"; }

std::string file_url_base() {
  std::lock_guard lock(base_mutex);
  if (base_text) return *base_text;
  return page_origin(current_app_info().scheme);
}

// Trailing slashes go because path_to_page_url adds its own before "__file".
void set_file_url_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::lock_guard lock(base_mutex);
  base_text = std::move(base);
}

std::string path_to_page_url(std::string_view base, std::string_view path) {
  std::string out(base);
  out += "/__file/";
  out += encode_file_path(path);
  return out;
}

std::string path_to_page_url(std::string_view path) { return path_to_page_url(file_url_base(), path); }

}  // namespace wd
