#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quillmix::platform {

void reserveLarge(std::string& buffer, size_t bytes) {
  buffer.reserve(bytes);
  constexpr size_t kHugePage = size_t{2} << 20;
  if (buffer.capacity() < 2 * kHugePage) return;
  const auto start = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + buffer.capacity()) & ~(kHugePage - 1);
  // Advice only: where it is refused, the buffer simply uses normal pages.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quillmix::platform
