#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::SLAMManager;
using QN::test::OrbitFrames;

// The scan processor commits an undo phase from its status thread while its run loop still
// registers queued frames and polls, and its receive thread hands frames over: the commit
// waits for the registration or poll under way, and neither sees a fusion or frame vanish.
TEST(SLAMManagerUndoThreads, CommitWhileTheRunLoopRegistersAndPolls) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  const OrbitFrames& f = OrbitFrames::Get();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.init(folder.Path().c_str(), QN::ParamParser()));
  engine.setPlMatrix(f.pl);
  engine.setClipPlane(false);

  std::atomic<bool> running{true};
  std::atomic<int> registered{0};
  std::atomic<int> undone{0};
  std::thread receive([&] {
    for (int i = 0; running && i < 400; ++i) {
      const std::vector<uint16_t>& depth = f.depth[i % OrbitFrames::kCount];
      engine.addDepthFrameToPreloadQueue(depth.data(), depth.size(), nullptr, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  });
  std::thread runLoop([&] {
    while (running) {
      if (engine.addOnePointCloudFromQueue()) ++registered;
      engine.process();
      engine.getPendPreview();
      engine.getPreviewCache(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread status([&] {
    // The phases start once the run loop registers (slow under a sanitizer on a loaded
    // machine), and go on past eight until one of them has undone a fragment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (registered == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int phase = 0; phase < 8 || (undone == 0 && std::chrono::steady_clock::now() < deadline);
         ++phase) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      engine.rollbackStart();
      if (engine.rollbackOneFragment()) ++undone;
      engine.rollbackOneFragment();
      engine.recoverOneFragment();
      engine.rollbackEnd();
    }
  });
  status.join();
  running = false;
  receive.join();
  runLoop.join();
  engine.releaseFrontEndResource();
  testing::internal::GetCapturedStdout();

  EXPECT_GT(registered.load(), 0);
  EXPECT_GT(undone.load(), 0);
  // Commits remove fusions only from the end: every fusion is still at its own index.
  if (QN::Fusion* last = engine.getLastFusion()) {
    EXPECT_EQ(last->getFusionId(), engine.getLastFusionIndex());
  }
}

}  // namespace
