#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// A first-in first-out queue shared between threads: every operation holds the queue's mutex.
template <typename T>
class threadsafe_queue {
 public:
  // Appends and wakes one waiter.
  void push(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(value));
    }
    cond_.notify_one();
  }

  // The front element in a new shared pointer, removed from the queue; empty when there is none.
  std::shared_ptr<T> try_pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return std::shared_ptr<T>();
    auto front = std::make_shared<T>(std::move(items_.front()));
    items_.pop_front();
    return front;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

  bool empty() const { return size() == 0; }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::condition_variable cond_;
};
