/*
 * Turns Base64 text into bytes and bytes into Base64 text. Decoding looks each character up in a
 * table built at compile time, checks a group of four, then packs it into one 24-bit number that
 * is cut into bytes; encoding does the reverse. The data URL reader checks only the part before
 * the first comma and leaves the rest to the plain decoder. Nothing is kept between calls.
 */
#include "fenn-engine/project/base64.h"

#include <array>

namespace fenn {
namespace {

// Value of each Base64 character, 64 for "=", 255 for every other byte.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> t{};
  // Zero is the value of "A", so unknown characters need a mark of their own outside 0 to 64.
  t.fill(255);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  t['='] = 64;
  return t;
}();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint8_t v[4];
    // Where char is signed, a byte above 127 would otherwise become a huge index.
    for (int k = 0; k < 4; ++k) v[k] = kValues[static_cast<unsigned char>(text[i + k])];
    for (int k = 0; k < 4; ++k) {
      if (v[k] == 255) return std::nullopt;
    }
    // "=" only at the end of the last group: "xx==" or "xxx=".
    int pad = 0;
    if (v[3] == 64) pad = v[2] == 64 ? 2 : 1;
    if (v[0] == 64 || v[1] == 64 || (v[2] == 64 && v[3] != 64) || (pad > 0 && !last)) return std::nullopt;
    // "TWE=" has the values 19, 22, 4 and 64: n is 0x4D6100 and pad is 1, so 0x4D and 0x61 come
    // out.
    const std::uint32_t n = (std::uint32_t{v[0]} << 18) | (std::uint32_t{v[1]} << 12) |
                            (std::uint32_t{pad == 2 ? 0u : v[2]} << 6) | std::uint32_t{pad > 0 ? 0u : v[3]};
    // The bits after the last whole byte must be zero: 4 bits with "==", 2 bits with "=".
    if (pad == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
    if (pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_data_url(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view head = text.substr(0, comma);
  // The type may be empty, and the match is case-sensitive.
  if (head.size() < 11 || !head.starts_with("data:image/") || !head.ends_with(";base64")) return std::nullopt;
  return decode_base64(text.substr(comma + 1));
}

std::string encode_base64(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as a sum because n - 2 would wrap round for n below 2.
  for (; i + 2 < n; i += 3) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63],
        out += kAlphabet[v & 63];
  }
  // One byte left, such as 0x4D, gives 19 and 16, so "TQ==".
  if (i + 1 == n) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += "==";
  } else if (i + 2 == n) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += '=';
  }
  return out;
}

}  // namespace fenn
