/*
 * Writes one log line to standard error with a local timestamp prefix.
 */
#include "log.hpp"

#include <ctime>
#include <string>

#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace quillmix {

void logLine(std::string_view message) {
  // If the local time cannot be computed, an all-zero broken-down time is used instead of failing.
  const std::tm local = platform::toLocalTime(std::time(nullptr)).value_or(platform::LocalTime{}).fields;
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n).append(message);
  // A newline is added only when it is missing, so messages that already end in one get no blank
  // line.
  if (line.empty() || line.back() != '\n') line.push_back('\n');

  platform::writeStandardError(line);
}

}  // namespace quillmix
