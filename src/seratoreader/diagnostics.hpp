// The reader's few diagnostics: single lines on the standard output, each written
// whole and flushed at once so lines of concurrent requests never interleave.
#pragma once

#include <string_view>

namespace quillmix::seratoreader {

// Writes `line` and a line feed to stdout in one write, then flushes.
void printLine(std::string_view line);

}  // namespace quillmix::seratoreader
