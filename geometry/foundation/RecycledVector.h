#pragma once

// Frame-sized scratch owned by the call that needs it. Its blocks come from and go back to
// the block recycler (AllocateRecycled), so a buffer made for one frame reuses the pages of
// the last frame's instead of faulting in fresh ones, and nothing is held per thread.
// Elements are default-initialised: resize does not clear memory the caller overwrites.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "geometry/foundation/HugePages.h"

namespace RIR {

template <class T>
struct RecycledAllocator {
  using value_type = T;
  RecycledAllocator() = default;
  template <class U>
  RecycledAllocator(const RecycledAllocator<U>&) {}
  T* allocate(size_t count) { return static_cast<T*>(AllocateRecycled(count * sizeof(T))); }
  void deallocate(T* p, size_t) { FreeRecycled(p); }
  template <class U>
  void construct(U* p) {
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
using RecycledVector = std::vector<T, RecycledAllocator<T>>;

}  // namespace RIR
