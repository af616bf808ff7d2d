#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SyncQueue.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::FramePoolElement;
using QN::SLAMManager;
using Probe = QN::SLAMManagerProbe;

TEST(SyncQueueThreads, EveryPushedValueIsPoppedOnceInOrderPerProducer) {
  QN::SyncQueue<int> queue;
  int front = 0;
  EXPECT_FALSE(queue.try_front(front));
  constexpr int kProducers = 3, kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kEach; ++i) queue.push(p * kEach + i);
    });
  std::vector<int> last(kProducers, -1);
  std::set<int> seen;
  std::thread consumer([&] {
    for (int n = 0; n < kProducers * kEach; ++n) {
      int peek = -1, v = -1;
      // Only this thread takes, so the front it sees is what it pops next.
      while (!queue.try_front(peek)) std::this_thread::yield();
      queue.wait_and_pop(v);
      EXPECT_EQ(peek, v);
      const int p = v / kEach;
      EXPECT_GT(v, last[p]);
      last[p] = v;
      seen.insert(v);
    }
  });
  for (auto& t : producers) t.join();
  consumer.join();
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProducers * kEach));
  EXPECT_TRUE(queue.empty());
  queue.push(5);
  queue.pop();
  EXPECT_EQ(queue.size(), 0u);
}

class SLAMManagerThreads : public testing::Test {
 protected:
  static constexpr int kW = 64, kH = 40;
  void SetUp() override {
    engine = std::make_unique<SLAMManager>();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine->init(folder.Path().c_str(), QN::ParamParser()));
    testing::internal::GetCapturedStdout();
    engine->setPlMatrix(QN::test::PinholeRecord(kW, kH));
    engine->setClipPlane(false);
  }
  qn_test::TempFolder folder;
  std::unique_ptr<SLAMManager> engine;
};

// The receive thread hands frames over while the preload thread converts them and a run loop
// takes them: every frame is either converted or dropped, and no element is lost or shared.
TEST_F(SLAMManagerThreads, FramesFlowFromReceiveThreadToRunLoop) {
  constexpr int kFrames = 300;
  std::atomic<bool> producing{true};
  std::atomic<int> taken{0};
  size_t mostWaiting = 1;  // converted frames the run loop found waiting at once
  std::thread runLoop([&] {
    while (producing || Probe::parsedQueued(*engine) > 0) {
      mostWaiting = std::max(mostWaiting, Probe::parsedQueued(*engine));
      FramePoolElement* e = engine->takeParsedFrame();
      if (!e) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      EXPECT_TRUE(e->mInUse);
      EXPECT_NE(e->mPointCloud, nullptr);
      delete e->mPointCloud;
      e->mPointCloud = nullptr;
      engine->deleteFrameElement(e);
      ++taken;
    }
  });
  const std::vector<uint16_t> frame = QN::test::FlatFrame(kW, kH, 3000);
  const std::vector<uint8_t> rgb(1000, 1);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(engine->addDepthFrameToPreloadQueue(frame.data(), frame.size(),
                                                    i % 2 ? rgb.data() : nullptr, rgb.size(), i));
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Let the waiting frames through; joining the preload thread finishes the one it converts.
  while (Probe::preloadQueued(*engine) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  engine->closeFramePreloadQueue();
  producing = false;
  runLoop.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_LE(taken.load(), kFrames);
  // Every element is free again, and the pool stayed small: one frame being filled, two
  // waiting, one converting, the converted ones waiting for the run loop (more than one only
  // when a loaded machine held the run loop back) and the one it holds.
  const auto pool = Probe::pool(*engine);
  EXPECT_LE(pool.size(), 5u + mostWaiting);
  for (const FramePoolElement* e : pool) EXPECT_FALSE(e->mInUse);
}

// Teardown while frames wait and one is being converted: nothing hangs or leaks.
TEST_F(SLAMManagerThreads, TeardownWithFramesQueuedAndConverting) {
  const std::vector<uint16_t> frame = QN::test::FlatFrame(kW, kH, 3000);
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 5; ++i)
      engine->addDepthFrameToPreloadQueue(frame.data(), frame.size(), nullptr, 0, 0);
    engine->addInputCache(round, new RIR::PointCloud(), false, nullptr);
  }
  engine.reset();

  // And the start of global fusion frees the real-time part the same way, once.
  SLAMManager other;
  testing::internal::CaptureStdout();
  qn_test::TempFolder second;
  ASSERT_TRUE(other.init(second.Path().c_str(), QN::ParamParser()));
  testing::internal::GetCapturedStdout();
  other.setPlMatrix(QN::test::PinholeRecord(kW, kH));
  for (int i = 0; i < 3; ++i)
    other.addDepthFrameToPreloadQueue(frame.data(), frame.size(), nullptr, 0, 0);
  other.releaseFrontEndResource();
  EXPECT_FALSE(Probe::preloadRunning(other));
  EXPECT_TRUE(Probe::pool(other).empty());
  other.releaseFrontEndResource();
}

}  // namespace
