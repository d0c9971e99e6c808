/*
 * Formats clock times as fixed text through fmt, with the field order written out here rather than
 * taken from a locale. Time points first go through split, which yields whole seconds for gmtime_r
 * or localtime_r and the milliseconds left over. The stamp functions build on each other: the
 * seconds form is the minutes form with two digits added.
 */
#include "wd-core/stamps.h"

#include <fmt/format.h>

namespace wd {

namespace {
// Seconds and milliseconds of t, floored, so instants before 1970 still give a valid date.
void split(std::chrono::system_clock::time_point t, std::time_t& secs, int& millis) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
  // Rounds down below zero too, so millis stays within 0 to 999: -1 ms gives s = -1 and millis =
  // 999, and -1000 ms gives -1 and 0.
  long long s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  secs = static_cast<std::time_t>(s);
  millis = static_cast<int>(ms - s * 1000);
}
}  // namespace

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

std::string stamp_minutes(const std::tm& t) {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 202401.
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
}

std::string stamp_seconds(const std::tm& t) { return stamp_minutes(t) + fmt::format("{:02}", t.tm_sec); }

std::string utc_stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return stamp_seconds(tm);
}

std::string iso_time(std::chrono::system_clock::time_point t) {
  std::time_t secs;
  int millis;
  split(t, secs, millis);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string iso_time_now() { return iso_time(std::chrono::system_clock::now()); }

std::string local_time_text(std::chrono::system_clock::time_point t) {
  std::time_t secs;
  int millis;
  split(t, secs, millis);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Hours 0 and 12 both show as 12; 13 shows as 1.
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{}/{}/{:04}, {}:{:02}:{:02} {}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, hour12, tm.tm_min,
                     tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace wd
