#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace RIR {

constexpr size_t kHugePageSize = size_t(2) << 20;

inline size_t RoundToHugePages(size_t bytes) {
  return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

// Frame-sized buffers are written once per frame: on huge pages their first write costs a few
// page faults instead of thousands. `bytes` should be a multiple of kHugePageSize; the hint is
// only given where the system has it. Free with std::free.
inline void* AllocateOnHugePages(size_t bytes) {
  void* p = nullptr;
  if (posix_memalign(&p, kHugePageSize, bytes) != 0) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace RIR
