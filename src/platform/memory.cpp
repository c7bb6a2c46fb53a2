#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quillmix::platform {

void adviseHugePages(void* data, size_t bytes) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (bytes < 2 * kHugePage) return;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  // Advice only: where it is refused, the memory simply uses normal pages.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserveLarge(std::string& buffer, size_t bytes) {
  buffer.reserve(bytes);
  adviseHugePages(buffer.data(), buffer.capacity());
}

}  // namespace quillmix::platform
