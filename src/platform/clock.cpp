/*
 * Breaks a time in seconds into calendar fields with the thread-safe localtime_r and gmtime_r
 * calls, taking the UTC offset from tm_gmtoff.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace quillmix::platform {

std::optional<LocalTime> toLocalTime(std::time_t seconds) {
  LocalTime local;
  if (localtime_r(&seconds, &local.fields) == nullptr) return std::nullopt;
  local.utcOffsetSeconds = local.fields.tm_gmtoff;
  return local;
}

std::optional<std::tm> toUtcTime(std::time_t seconds) {
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return std::nullopt;
  return utc;
}

}  // namespace quillmix::platform
