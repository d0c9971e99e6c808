#include "wd-core/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace wd {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Roughly log10 of a number in the grammar below (unsigned, with at least one non-zero digit):
// the place of its first non-zero digit plus its exponent, saturated far beyond any double.
long long decimal_exponent(std::string_view t) {
  constexpr long long kFar = 1'000'000;
  long long place = 0;  // digits seen before the point, less one per leading zero after it
  bool point = false, found = false;
  size_t i = 0;
  for (; i < t.size() && (is_digit(t[i]) || t[i] == '.'); ++i) {
    if (t[i] == '.') {
      point = true;
    } else if (!found && t[i] == '0') {
      if (point) --place;
    } else {
      found = true;
      if (!point) ++place;
    }
  }
  long long exponent = 0;
  if (i < t.size()) {
    ++i;  // the "e"
    bool negative = t[i] == '-';
    if (t[i] == '+' || t[i] == '-') ++i;
    for (; i < t.size(); ++i) exponent = std::min(kFar, exponent * 10 + (t[i] - '0'));
    if (negative) exponent = -exponent;
  }
  return place + exponent;
}
}  // namespace

std::optional<double> parse_decimal(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const size_t number = i;
  size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;

  // from_chars takes a minus but no plus; the grammar above is all it sees.
  const char* first = t.data() + (t[0] == '+' ? number : 0);
  const char* last = t.data() + t.size();
  double v = 0;
  auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large is no finite number; too small is the zero strtod gives. Out of range is only
    // ever past 1e308 or below 1e-323, so the sign of the decimal exponent tells which.
    if (decimal_exponent(t.substr(number)) > 0) return std::nullopt;
    return t[0] == '-' ? -0.0 : 0.0;
  }
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace wd
