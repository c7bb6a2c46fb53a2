// Facts about the running process that paths are resolved against: the working
// folder and the current user's home folder from the user database.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace quillmix::platform {

// The process's working folder. The error is worded "getwd: <description>".
Result<std::string> currentDir();

// The home folder that the user database records for the process's real user id
// (not $HOME). Looked up afresh on every call; callers cache it as they need.
Result<std::string> lookupRealUserHome();

}  // namespace quillmix::platform
