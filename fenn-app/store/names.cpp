/*
 * Cleans project and file names, splits stamped folder names and converts time points to and from
 * text. Names are decoded to code points first, so a length limit can't cut through a UTF-8
 * character. The RFC 3339 functions count in UTC through a pair of inverse day and date helpers,
 * while the stamps at the end use local time.
 */
#include "fenn-app/store/names.h"

#include <fmt/format.h>

#include <ctime>

#include "fenn-app/text.h"
#include "wd-core/stamps.h"

namespace fenn {

std::string clean_project_name(std::string_view name) {
  std::u32string s = utf8_decode(name);
  size_t a = 0, b = s.size();
  while (a < b && is_unicode_space(s[a])) ++a;
  while (b > a && is_unicode_space(s[b - 1])) --b;
  std::u32string kept;
  // The limit counts kept characters, so dropped control characters don't use up any of the 120.
  for (size_t i = a; i < b && kept.size() < 120; ++i)
    if (!is_control(s[i])) kept += s[i];
  // A name of nothing but spaces or control characters ends up here.
  if (kept.empty()) return "New video";
  return utf8_encode(kept);
}

std::string sanitise_file_name(std::string_view name, std::string_view fallback) {
  std::u32string s = utf8_decode(name);
  for (char32_t& c : s) {
    // A forbidden character becomes a space instead of vanishing, which keeps words apart: "a: /b"
    // ends as "a b".
    if (is_control(c) || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos)
      c = U' ';
  }
  std::u32string joined;
  bool gap = false;
  for (char32_t c : s) {
    if (is_unicode_space(c)) {
      // A gap is only noted here and written before the next visible character, so leading and
      // trailing spaces never reach joined.
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += U' ';
    gap = false;
    joined += c;
  }
  if (joined.size() > 60) joined.resize(60);
  // Sixty characters can take up to 240 bytes in UTF-8, so the byte limit is applied as well. keep
  // ends as the number of whole characters that fit.
  size_t bytes = 0, keep = 0;
  for (; keep < joined.size(); ++keep) {
    const char32_t c = joined[keep];
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (bytes > kMostNameBytes) break;
  }
  joined.resize(keep);
  // Trimming follows both cuts because a cut can leave a dot or space at the end. A name such as
  // "..." loses everything and gives the fallback.
  size_t a = 0, b = joined.size();
  const auto trimmed = [](char32_t c) { return c == U'.' || is_unicode_space(c); };
  while (a < b && trimmed(joined[a])) ++a;
  while (b > a && trimmed(joined[b - 1])) --b;
  if (a == b) return std::string(fallback);
  return utf8_encode(joined.substr(a, b - a));
}

// Splits "20240131-0930 Trip" into "20240131-0930" and "Trip". Only the pattern of eight digits, a
// dash and four digits is checked, not whether it is a real date. The space is optional and the
// rest may be empty.
std::optional<FolderName> split_folder_name(std::string_view name) {
  if (name.size() < 13) return std::nullopt;
  const auto digit = [&](size_t i) { return name[i] >= '0' && name[i] <= '9'; };
  for (size_t i = 0; i < 8; ++i)
    if (!digit(i)) return std::nullopt;
  if (name[8] != '-') return std::nullopt;
  for (size_t i = 9; i < 13; ++i)
    if (!digit(i)) return std::nullopt;
  // The rest starts on a character boundary (byte 13 follows ASCII); skip white space.
  std::u32string rest = utf8_decode(name.substr(13));
  size_t k = 0;
  while (k < rest.size() && is_unicode_space(rest[k])) ++k;
  return FolderName{std::string(name.substr(0, 13)), utf8_encode(rest.substr(k))};
}

namespace {

// Civil date from days since 1970-01-01 (proleptic Gregorian), after H. Hinnant.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves day zero to 0000-03-01. With years starting in March, the leap day is the last day of a
  // year and month lengths follow one formula.
  z += 719468;
  // Rounds down for negative days too, so doe stays within 0 to 146096, the days of one 400-year
  // era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so January is 10 and February 11. Day 0 gives year 1969, doy 306
  // and mp 10, which the last lines turn into 1970-01-01.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The inverse of civil_from_days: January and February count as months 10 and 11 of the year
// before.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Plain division rounds toward zero, which would put times before 1970 on the wrong day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::tm local_tm(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string rfc3339_text(std::chrono::system_clock::time_point t) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const int64_t day = floor_div(ms, 86400000);
  // Never negative, thanks to the floor: -1 ms is day -1 with 86399999 ms in it, printed as
  // 1969-12-31T23:59:59.999Z.
  const int64_t in_day = ms - day * 86400000;
  int64_t y;
  unsigned m, d;
  civil_from_days(day, y, m, d);
  const int64_t hh = in_day / 3600000, mm = in_day / 60000 % 60, ss = in_day / 1000 % 60,
                frac = in_day % 1000;
  std::string year = (y >= 0 && y <= 9999) ? fmt::format("{:04}", y)
                     : y < 0               ? fmt::format("-{:04}", -y)
                                           : fmt::format("+{:04}", y);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, m, d, hh, mm, ss, frac);
}

std::string rfc3339_now() { return rfc3339_text(std::chrono::system_clock::now()); }

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.f+](Z|±HH:MM)
  const auto num = [&](size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  // The length test comes before the direct indexing, so a short text is refused without reading
  // past its end.
  if (!num(0, 4, y) || s.size() < 19 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
      !num(8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) ||
      s[13] != ':' || !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se))
    return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  size_t i = 19;
  int64_t ms = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    // The scale runs 100, 10, 1 and then 0, so ".5" is 500 ms and digits after the third are read
    // but add nothing.
    int64_t scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ms += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int64_t offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om))
      return std::nullopt;
    // The offset is how far the written time is ahead of UTC and is subtracted below: 12:00+02:00
    // becomes 10:00 UTC.
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (i != s.size()) return std::nullopt;
  const int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  const int64_t secs = days * 86400 + h * 3600 + mi * 60 + se - offset_min * 60;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(secs * 1000 + ms));
}

std::string stamp_minutes_at(std::chrono::system_clock::time_point t) { return wd::stamp_minutes(local_tm(t)); }
std::string stamp_seconds_at(std::chrono::system_clock::time_point t) { return wd::stamp_seconds(local_tm(t)); }

}  // namespace fenn
