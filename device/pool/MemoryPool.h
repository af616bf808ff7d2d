#pragma once

#include <atomic>

#include "device/pool/ChunkNode.h"
#include "device/pool/threadsafe_queue.h"

// Frame buffers for the device thread and the scan processor, so that no buffer of up to
// 8 MiB is allocated per frame. Three size classes, each with its own list of at most
// kMaxIdle idle nodes:
//   class 0: 0x80000 bytes   (requests up to 0x80000)
//   class 1: 0x400000 bytes  (0x80001 to 0x400000)
//   class 2: 0x800000 bytes  (0x400001 to 0x800000)
// Larger requests get a node of exactly their size that is deleted when it comes back.
// Safe on several threads at once; the pool holds no lock of its own besides each list's.
class MemoryPool {
 public:
  static constexpr int kClassCount = 3;
  static constexpr size_t kMaxIdle = 13;

  MemoryPool();
  // Deletes every idle node; nodes still out are the holders' to return before this runs.
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // Capacity of class 0, 1 or 2; -1 for any other index.
  static long getSizeByIndex(int index);
  // Class that serves a request (or holds a capacity) of size bytes; -1 above 0x800000.
  static int getIndexBySize(unsigned long size);

  // A node whose buffer holds at least size bytes, with size 0. A reused node keeps its old
  // timestamp, width, height and kind (the taker sets them). A negative size is refused:
  // null and a log line. Callers check for null.
  ChunkNode* myMalloc(int size);
  // Takes the node back into its class list, or deletes it when the list is full, the node is
  // outside the classes or its capacity is not exactly a class size. Null is ignored.
  void myFree(ChunkNode* node);

  // Idle nodes held by a class now (-1 for a bad index).
  long idleCount(int index) const;
  // Nodes handed out by myMalloc and not yet given back to myFree: a leak or a node freed
  // twice shows here once the frame traffic has stopped.
  long outstanding() const { return outstanding_.load(std::memory_order_relaxed); }
  // Buffers myMalloc had to allocate because no idle node of the class was there (requests
  // above the classes included): steady traffic should stop adding to it once warmed up.
  long allocations() const { return allocations_.load(std::memory_order_relaxed); }

 private:
  threadsafe_queue<ChunkNode*>* lists_[kClassCount];
  std::atomic<long> outstanding_{0};
  std::atomic<long> allocations_{0};
};
