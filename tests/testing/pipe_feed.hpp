// Test-only pipe: its read end is a platform::File that a thread feeds with given
// bytes in small uneven writes, then closes. Lets tests read a non-regular file,
// which the byte source reads block by block instead of whole.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/files.hpp"

namespace quillmix::testing {

struct PipeFeed {
  platform::File reader;
  std::thread writer;

  explicit PipeFeed(std::string bytes) {
    ::signal(SIGPIPE, SIG_IGN);  // a test that stops reading early must not kill the writer's process
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    reader = platform::File(fds[0], "pipe");
    writer = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      size_t off = 0;
      size_t step = 1000;
      while (off < bytes.size()) {
        const size_t n = std::min(step, bytes.size() - off);
        const ssize_t w = ::write(fd, bytes.data() + off, n);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
        step = step == 1000 ? 333 : 1000;
      }
      ::close(fd);
    });
  }
  ~PipeFeed() {
    reader = platform::File();  // unblocks a writer whose bytes were not all read
    writer.join();
  }
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;
};

}  // namespace quillmix::testing
