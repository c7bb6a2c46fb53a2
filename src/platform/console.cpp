#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace quillmix::platform {

void writeStandardError(std::string_view bytes) {
  // One write per line: the kernel keeps a single write to a pipe or file whole.
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace quillmix::platform
