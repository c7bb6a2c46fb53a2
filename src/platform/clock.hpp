// Calendar time: a moment in seconds since 1970 broken down into date and time of
// day, in the process's local time zone or in UTC. The C library's thread-safe
// calls for this, and where the local UTC offset can be read, differ per system.
#pragma once

#include <ctime>
#include <optional>

namespace quillmix::platform {

struct LocalTime {
  std::tm fields{};             // year since 1900, month 0-11, day, hour, minute, second, weekday
  long utcOffsetSeconds = 0;    // east of UTC, at that moment
};

// The moment in the local time zone as the C library sees it (TZ included); nothing
// when the system cannot represent it.
std::optional<LocalTime> toLocalTime(std::time_t seconds);

// The moment in UTC; nothing when the system cannot represent it.
std::optional<std::tm> toUtcTime(std::time_t seconds);

}  // namespace quillmix::platform
