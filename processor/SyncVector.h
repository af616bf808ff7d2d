#pragma once

#include <mutex>
#include <vector>

namespace QN {

// A vector whose every single access is made under its own mutex; callers that need several
// accesses in one step (find, then remove) hold a lock of their own around them.
template <typename T>
class SyncVector {
 public:
  void push_back(T value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mItems.push_back(std::move(value));
  }
  // Removes the front element into out; false (out untouched) when empty.
  bool take_front(T& out) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mItems.empty()) return false;
    out = std::move(mItems.front());
    mItems.erase(mItems.begin());
    return true;
  }
  // Copies element index into out; false (out untouched) past the end.
  bool at(size_t index, T& out) const {
    std::lock_guard<std::mutex> lock(mMutex);
    if (index >= mItems.size()) return false;
    out = mItems[index];
    return true;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mItems.size();
  }
  bool empty() const { return size() == 0; }

 private:
  mutable std::mutex mMutex;
  std::vector<T> mItems;
};

}  // namespace QN
