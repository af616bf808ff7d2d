#include "geometry/foundation/detail/HugePages.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace RIR::detail {

namespace {

// Frame-sized buffers (neighbour lists, search copies) are written once and then read, a few
// per frame in a scan: huge pages spare most of the page faults of the first write, and the
// blocks of buffers that are gone are kept for the next ones instead of fresh pages, which
// the kernel zeroes first.
class BlockPool {
 public:
  static BlockPool& Get() {
    // Never destroyed: caches in static storage may be freed after it otherwise.
    static BlockPool* pool = new BlockPool;
    return *pool;
  }

  void* Allocate(size_t bytes) {
    if (bytes < kPooledMin) {
      void* p = std::malloc(bytes > 0 ? bytes : 1);
      if (!p) throw std::bad_alloc();
      return p;
    }
    const bool huge = bytes >= 4 * kHugePageSize;
    const size_t unit = huge ? kHugePageSize : size_t(64) << 10;
    const size_t rounded = (bytes + unit - 1) / unit * unit;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      for (size_t i = 0; i < mFree.size(); ++i) {
        if (mFree[i].second >= rounded && mFree[i].second <= 2 * rounded) {
          void* p = mFree[i].first;
          mKeptBytes -= mFree[i].second;
          mFree.erase(mFree.begin() + static_cast<long>(i));
          return p;
        }
      }
    }
    void* p = nullptr;
    if (huge) {
      p = AllocateOnHugePages(rounded);
    } else {
      p = std::malloc(rounded);
      if (!p) throw std::bad_alloc();
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mSizes[p] = rounded;
    return p;
  }

  void Free(void* p) {
    if (!p) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      auto it = mSizes.find(p);
      if (it != mSizes.end()) {
        if (mFree.size() < kKept && mKeptBytes + it->second <= kKeptBytes) {
          mFree.emplace_back(p, it->second);
          mKeptBytes += it->second;
          return;
        }
        mSizes.erase(it);
      }
    }
    std::free(p);
  }

 private:
  // Blocks below this come and go with malloc.
  static constexpr size_t kPooledMin = size_t(256) << 10;
  // A few frames' worth: neighbour caches (ids and distances each) and search copies.
  static constexpr size_t kKept = 16;
  static constexpr size_t kKeptBytes = size_t(256) << 20;
  size_t mKeptBytes = 0;
  std::mutex mMutex;
  std::unordered_map<void*, size_t> mSizes;  // large blocks: rounded size
  std::vector<std::pair<void*, size_t>> mFree;
};


}  // namespace

void* AllocateRecycled(size_t bytes) { return BlockPool::Get().Allocate(bytes); }

void FreeRecycled(void* p) { BlockPool::Get().Free(p); }

}  // namespace RIR::detail
