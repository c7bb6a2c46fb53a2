// Test-only allocation probe: records the largest single heap request made while a
// probe is active, to show that no buffer is ever sized from a length field.
//
// Exactly one .cpp of a test program defines QUILLMIX_DEFINE_ALLOC_PROBE before
// including this header; that file then replaces the global operator new/delete.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quillmix::testing {

inline std::atomic<bool> gAllocProbeOn{false};
inline std::atomic<size_t> gAllocProbeLargest{0};

// While alive, tracks the largest allocation; largest() reads it.
class AllocProbe {
 public:
  AllocProbe() {
    gAllocProbeLargest = 0;
    gAllocProbeOn = true;
  }
  ~AllocProbe() { gAllocProbeOn = false; }
  size_t largest() const { return gAllocProbeLargest.load(); }
};

inline void noteAllocation(size_t n) {
  if (!gAllocProbeOn.load(std::memory_order_relaxed)) return;
  size_t prev = gAllocProbeLargest.load(std::memory_order_relaxed);
  while (n > prev && !gAllocProbeLargest.compare_exchange_weak(prev, n)) {
  }
}

}  // namespace quillmix::testing

#ifdef QUILLMIX_DEFINE_ALLOC_PROBE
void* operator new(std::size_t n) {
  quillmix::testing::noteAllocation(n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  quillmix::testing::noteAllocation(n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
