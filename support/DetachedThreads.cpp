/*
 * Counts detached threads under one mutex so that waitIdle can block until the last one has ended;
 * one condition variable wakes waiters both when a thread ends and when stop cuts sleepFor short.
 */
#include "support/DetachedThreads.h"

#include <thread>

void DetachedThreads::start(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the thread exists, so waitIdle cannot see zero while it is still starting.
    ++running_;
  }
  std::thread([this, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
  }).detach();
}

void DetachedThreads::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

void DetachedThreads::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

bool DetachedThreads::sleepFor(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, time, [this] { return stopping_; });
}
