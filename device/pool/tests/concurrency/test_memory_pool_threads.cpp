#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "device/pool/threadsafe_queue.h"

namespace {

// The device thread takes nodes and writes frames; the consumer returns them. Every frame
// arrives intact, and the pool keeps at most 13 idle nodes per class.
TEST(MemoryPoolThreads, TakerAndReturnerShareThePool) {
  MemoryPool pool;
  threadsafe_queue<ChunkNode*> handOver;
  constexpr int kFrames = 400;  // enough to cycle the lists many times; large buffers are slow under TSan
  std::atomic<int> bad{0};

  std::thread device([&] {
    for (int i = 0; i < kFrames; ++i) {
      const int bytes = (i % 2) ? 1024000 : 256000;
      ChunkNode* node = pool.myMalloc(bytes);
      node->timestamp = i;
      node->size = static_cast<uint64_t>(bytes);
      node->data[0] = static_cast<unsigned char>(i);
      node->data[bytes - 1] = static_cast<unsigned char>(i);
      handOver.push(node);
    }
  });
  std::thread consumer([&] {
    for (int received = 0; received < kFrames;) {
      auto item = handOver.try_pop();
      if (!item) {
        std::this_thread::yield();
        continue;
      }
      ChunkNode* node = *item;
      const unsigned char tag = static_cast<unsigned char>(node->timestamp);
      if (node->data[0] != tag || node->data[node->size - 1] != tag) ++bad;
      pool.myFree(node);
      ++received;
    }
  });
  device.join();
  consumer.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(pool.idleCount(0), 13);
  EXPECT_LE(pool.idleCount(1), 13);
  EXPECT_GE(pool.idleCount(0) + pool.idleCount(1), 1);
}

}  // namespace
