# Writes the build stamps translation unit: release number from VERSION,
# abbreviated commit from git, UTC build time in RFC 3339 with Z.
file(READ ${SOURCE_DIR}/VERSION version)
string(STRIP "${version}" version)

execute_process(
  COMMAND git -C ${SOURCE_DIR} rev-parse --short=7 HEAD
  OUTPUT_VARIABLE commit
  RESULT_VARIABLE git_result
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT git_result EQUAL 0 OR commit STREQUAL "")
  set(commit "0000000")
endif()

string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%SZ" UTC)

set(content "// Generated at build time; do not edit.
#include \"build_info.hpp\"

namespace quillmix {
const std::string_view Version = \"${version}\";
const std::string_view GitCommit = \"${commit}\";
const std::string_view BuildTime = \"${build_time}\";
}  // namespace quillmix
")

if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
