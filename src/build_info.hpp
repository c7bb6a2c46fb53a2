// Build stamps supplied by the build system, and the version banner made of them.
#pragma once

#include <string>
#include <string_view>

namespace quillmix {

extern const std::string_view Version;    // release number, "1.2.3"
extern const std::string_view GitCommit;  // abbreviated source revision, 7 hex digits
extern const std::string_view BuildTime;  // UTC build moment, RFC 3339 with "Z"

// "quillmix v<Version> (commit: <GitCommit>, built: <BuildTime>)"
std::string GetVersionInfo();

}  // namespace quillmix
