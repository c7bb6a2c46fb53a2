#include "seratoreader/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace quillmix::seratoreader {

void printLine(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  // One fwrite holds the stream's lock for the whole line.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quillmix::seratoreader
