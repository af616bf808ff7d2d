#pragma once

// Internal to scan/utils.

#include <cstddef>
#include <utility>
#include <vector>

#include "geometry/foundation/HugePages.h"

namespace QN::utils_detail {

// The conversion's per-frame arrays are megabytes each and live for one frame: taken from
// the geometry layer's recycled blocks they reuse the pages of the frame before instead of
// faulting in fresh (kernel-zeroed) ones every frame.
template <class T>
struct RecycledAllocator {
  using value_type = T;
  RecycledAllocator() = default;
  template <class U>
  RecycledAllocator(const RecycledAllocator<U>&) {}
  T* allocate(size_t count) { return static_cast<T*>(RIR::AllocateRecycled(count * sizeof(T))); }
  void deallocate(T* p, size_t) { RIR::FreeRecycled(p); }
  // resize(n) leaves plain values uninitialised: the arrays it sizes are written whole.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const RecycledAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const RecycledAllocator<U>&) const {
    return false;
  }
};

template <class T>
using FrameVector = std::vector<T, RecycledAllocator<T>>;

}  // namespace QN::utils_detail
