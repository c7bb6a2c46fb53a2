// The process's standard error stream, written below any buffering, so that one
// call puts one whole log line into a pipe or file shared with other threads.
#pragma once

#include <string_view>

namespace quillmix::platform {

// Writes all of `bytes` to standard error with as few writes as the system allows
// (one, for a line of usual length), retrying after interruptions. Failures are
// dropped: there is nowhere left to report them.
void writeStandardError(std::string_view bytes);

}  // namespace quillmix::platform
