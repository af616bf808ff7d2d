#pragma once

// Shared by the geometry libraries and the scan layer: large per-frame buffers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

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

// Large blocks that come and go with the frames of a scan: freed blocks are kept (a few) and
// handed out again for requests of up to their size, instead of fresh pages; blocks from
// 8 MB are on huge pages. Small requests go to malloc. Free with FreeRecycled only.
void* AllocateRecycled(size_t bytes);
void FreeRecycled(void* p);

// Hint that the whole 2 MB pages inside [p, p + bytes) may be backed by huge pages (same
// reason). Only a hint: nothing changes where the system does not have it.
inline void AdviseHugePages(const void* p, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (bytes < 2 * kHugePageSize) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t begin = (at + kHugePageSize - 1) & ~(uintptr_t(kHugePageSize) - 1);
  const uintptr_t end = (at + bytes) & ~(uintptr_t(kHugePageSize) - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// std::vector::reserve, with the new storage advised onto huge pages before the old elements
// are copied in (large point lists that keep growing: every first write of a small page is a
// fault).
template <class T>
void ReserveOnHugePages(std::vector<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  std::vector<T> grown;
  grown.reserve(n);
  AdviseHugePages(grown.data(), n * sizeof(T));
  grown.insert(grown.end(), v.begin(), v.end());
  v.swap(grown);
}

}  // namespace RIR
