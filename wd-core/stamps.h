// Time stamps in the fixed text forms used in file names, JSON and notes.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace wd {

// The local date and time now.
std::tm local_now();
// "%Y%m%d-%H%M" of a local date and time: 20240131-0905.
std::string stamp_minutes(const std::tm& local);
// "%Y%m%d-%H%M%S": 20240131-090507.
std::string stamp_seconds(const std::tm& local);
// stamp_seconds of now in UTC (the name of a JSON file set aside).
std::string utc_stamp_now();
// "2024-01-31T09:05:07.123Z": UTC, milliseconds truncated.
std::string iso_time(std::chrono::system_clock::time_point t);
std::string iso_time_now();
// "1/31/2024, 9:05:07 AM" in local time: month, day and hour without leading zeros.
std::string local_time_text(std::chrono::system_clock::time_point t);

}  // namespace wd
