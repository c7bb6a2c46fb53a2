/*
 * Builds the version banner by appending the three build stamps, in order, to one string.
 */
#include "build_info.hpp"

namespace quillmix {

std::string GetVersionInfo() {
  std::string banner = "quillmix v";
  banner.append(Version).append(" (commit: ").append(GitCommit);
  banner.append(", built: ").append(BuildTime).append(")");
  return banner;
}

}  // namespace quillmix
