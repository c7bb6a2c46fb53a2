// The process-wide logger: one line per message on standard error, prefixed with the
// local date and time ("2026/12/15 14:03:07 message"). Each line is written with a
// single write so lines of concurrent requests never interleave.
#pragma once

#include <string_view>

namespace quillmix {

void logLine(std::string_view message);

}  // namespace quillmix
