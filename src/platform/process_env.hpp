// Facts about the running process that paths are resolved against (the working
// folder, the current user's home folder from the user database and from the
// environment), and the process-wide signal settings the service starts with.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace quillmix::platform {

// The process's working folder. The error is worded "getwd: <description>".
Result<std::string> currentDir();

// The home folder that the user database records for the process's real user id
// (not $HOME). Looked up afresh on every call; callers cache it as they need.
Result<std::string> lookupRealUserHome();

// The home folder the environment names (HOME); empty when it is unset or empty.
// Read afresh on every call.
std::string homeFromEnvironment();

// Makes a peer that hangs up early, or a file-size limit, fail the one write that
// meets it instead of ending the process (SIGPIPE and SIGXFSZ where they exist).
void ignoreHangUpAndFileSizeSignals();

}  // namespace quillmix::platform
