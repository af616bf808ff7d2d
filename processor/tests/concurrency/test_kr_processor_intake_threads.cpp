#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "device/pool/MemoryPool.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"

namespace {

using Probe = KrProcessorProbe;

// The device thread posts depth and colour frames (mode 2: queued depth frames are kept and
// the queue is trimmed by post) while the processing side pairs them. Every frame handed out
// is intact, and once the traffic stops every node is back in the pool.
TEST(KrProcessorIntakeThreads, PostingWhilePairingKeepsFramesIntactAndThePoolBalanced) {
  constexpr int kWidth = 16, kHeight = 8, kFrames = 1500;
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor(&pool);
  processor.bindViewPort(&view);
  Probe::setColourOn(processor, true);
  Probe::setTimestampMode(processor, 2);
  Probe::setRunning(processor, true);

  auto tagOf = [](int timestamp) { return static_cast<unsigned char>(timestamp / 33); };
  std::atomic<bool> deviceDone{false};
  std::thread device([&] {
    for (int i = 0; i < kFrames; ++i) {
      const int t = i * 33;
      ChunkNode* depth = pool.myMalloc(4 * kWidth * kHeight);
      depth->kind = 2;
      depth->width = kWidth;
      depth->height = kHeight;
      depth->size = 4 * kWidth * kHeight;
      depth->timestamp = t;
      std::memset(depth->data, tagOf(t), depth->size);
      processor.post(depth);
      ChunkNode* colour = pool.myMalloc(3 * kWidth * kHeight);
      colour->kind = 0;
      colour->width = kWidth;
      colour->height = kHeight;
      colour->size = 3 * kWidth * kHeight;
      colour->timestamp = t + (i % 3) * 5;  // within the window, a little late
      std::memset(colour->data, tagOf(t), colour->size);
      processor.post(colour);
      if (i % 8 == 0) std::this_thread::yield();
    }
    deviceDone = true;
  });

  int pairs = 0, damaged = 0;
  auto intact = [&](const ChunkNode* n, int stamp) {
    return n->data[0] == tagOf(stamp) && n->data[n->size - 1] == tagOf(stamp);
  };
  while (!deviceDone) {
    ChunkNode* depth = nullptr;
    ChunkNode* colour = nullptr;
    if (Probe::fetchFrame(processor, &depth, &colour) && depth) {
      ++pairs;
      if (!intact(depth, depth->timestamp)) ++damaged;
      if (colour && !intact(colour, colour->timestamp - colour->timestamp % 33)) ++damaged;
    }
    pool.myFree(depth);
    pool.myFree(colour);
  }
  device.join();
  processor.clearQueueData();
  Probe::setRunning(processor, false);

  EXPECT_GT(pairs, 0);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(pool.outstanding(), 0);
  EXPECT_GT(view.backgroundSum.load(), 0);
}

}  // namespace
