#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace QN {

// A blocking first-in first-out queue without a bound of its own (a producer that needs one
// reads the size). Every access, the size included, holds the queue's mutex. The destructor
// destroys what is left without further action: pointers left in it are not deleted.
template <typename T>
class SyncQueue {
 public:
  // Appends and wakes one waiting thread.
  void push(T value) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mItems.push_back(std::move(value));
    }
    mCond.notify_one();
  }

  // Waits until an element exists, then moves the front element out and removes it.
  void wait_and_pop(T& out) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCond.wait(lock, [this] { return !mItems.empty(); });
    out = std::move(mItems.front());
    mItems.pop_front();
  }

  // Waits like wait_and_pop and drops the front element.
  void pop() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCond.wait(lock, [this] { return !mItems.empty(); });
    mItems.pop_front();
  }

  // Copies the front element into out without removing it; false (out untouched) when empty.
  // Never waits.
  bool try_front(T& out) const {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mItems.empty()) return false;
    out = mItems.front();
    return true;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mItems.size();
  }

  bool empty() const { return size() == 0; }

 private:
  mutable std::mutex mMutex;
  std::deque<T> mItems;
  std::condition_variable mCond;
};

}  // namespace QN
