/*
 * Turns version text into numbers and ranks two such texts against each other. Comparison parses
 * both sides first, so text that fails to parse yields incomparable rather than an order. No state
 * is kept between calls.
 */
#include "wd-updates/version.h"

#include <vector>

#include "wd-updates/text.h"

namespace wd {

namespace {
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

std::optional<VersionNumber> parse_version(std::string_view text_in) {
  const std::string text = trim_unicode(text_in);
  std::string_view core = text;
  VersionNumber v;
  // The first dash splits the text, so later dashes stay in the pre-release: "1.2.3-rc-1" gives
  // core "1.2.3" and pre "rc-1". A trailing dash fails, since the pre-release would be empty.
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    std::string_view pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (pre.empty() || pre.size() > 40) return std::nullopt;
    for (char c : pre)
      if (!is_ascii_alnum(c) && c != '-' && c != '.') return std::nullopt;
    v.pre = std::string(pre);
  }
  uint32_t* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t n = 0;
  size_t start = 0;
  while (true) {
    size_t dot = core.find('.', start);
    std::string_view piece = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Testing n here, before the store below, keeps a fourth piece from writing past parts. The
    // empty check rejects "1..3" and "1.2.".
    if (n == 3 || piece.empty() || piece.size() > 6) return std::nullopt;
    uint32_t value = 0;
    for (char c : piece) {
      if (!is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');  // six digits never overflow
    }
    *parts[n++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The loop can also end early: "1.2" leaves n at 2.
  if (n != 3) return std::nullopt;
  return v;
}

VersionOrder compare_versions(std::string_view a_text, std::string_view b_text) {
  auto a = parse_version(a_text);
  auto b = parse_version(b_text);
  if (!a || !b) return VersionOrder::incomparable;
  auto order = [](auto x, auto y) {
    return x > y ? VersionOrder::newer : x < y ? VersionOrder::older : VersionOrder::equal;
  };
  if (a->major != b->major) return order(a->major, b->major);
  if (a->minor != b->minor) return order(a->minor, b->minor);
  if (a->patch != b->patch) return order(a->patch, b->patch);
  // Needed before the byte compare, which would sort an empty pre-release lowest and make "1.2.3"
  // older than "1.2.3-beta".
  if (a->pre.empty() || b->pre.empty()) {
    if (a->pre.empty() && b->pre.empty()) return VersionOrder::equal;
    return a->pre.empty() ? VersionOrder::newer : VersionOrder::older;
  }
  // std::string compares bytes as unsigned char and a shorter prefix first: what the order asks.
  int c = a->pre.compare(b->pre);
  return c > 0 ? VersionOrder::newer : c < 0 ? VersionOrder::older : VersionOrder::equal;
}

}  // namespace wd
