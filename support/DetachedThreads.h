#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Threads that run detached (nobody joins them one by one) but are counted, so that their owner
// can wait for the last one before the state they use goes away.
class DetachedThreads {
 public:
  DetachedThreads() = default;
  // Waits for every thread started here.
  ~DetachedThreads() { waitIdle(); }
  DetachedThreads(const DetachedThreads&) = delete;
  DetachedThreads& operator=(const DetachedThreads&) = delete;

  // Runs the work on a new detached thread.
  void start(std::function<void()> work);
  // Blocks until every started thread has ended.
  void waitIdle();
  // From now on sleepFor returns at once; the threads are expected to end soon.
  void stop();
  // Sleeps for the time, or less when stop() is called; true when stopped.
  bool sleepFor(std::chrono::milliseconds time);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  bool stopping_ = false;
};
