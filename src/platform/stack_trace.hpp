// The call stack of the running thread as text, for the log entry of a request that
// failed unexpectedly. How frames are found and named differs between systems.
#pragma once

#include <string>

namespace quillmix::platform {

// One frame per line, innermost first, starting at the caller of this function.
// Frame names need the program's symbols exported (-rdynamic on Linux).
std::string currentStackTrace();

}  // namespace quillmix::platform
