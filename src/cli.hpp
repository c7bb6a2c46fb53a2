// The command line: one integer option, -port, parsed with the conventions users of
// single-dash tools expect (-port N, --port=N, 0x/0o/0b/0 prefixes, -h for help).
// Pure: it returns what to print and the exit status instead of printing or exiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmix {

inline constexpr int64_t kDefaultPort = 8090;

struct CommandLine {
  // The port to serve on; absent when the process must exit instead.
  std::optional<int64_t> port;
  // Exit status when `port` is absent: 0 after help, 2 after a bad command line.
  int exitStatus = 0;
  // Text for the standard error stream (an error line and/or the usage text).
  std::string errorOutput;
};

// `args` are the arguments after the program name; `program` is the name as invoked.
CommandLine parseCommandLine(std::string_view program, const std::vector<std::string_view>& args);

// Parses an integer the way the -port option does; nullopt with `outOfRange` set or not.
struct ParsedInt {
  std::optional<int64_t> value;
  bool outOfRange = false;
};
ParsedInt parseInteger(std::string_view text);

}  // namespace quillmix
