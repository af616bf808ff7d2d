#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "geometry/foundation/Color.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"

namespace {

using QN::Fusion;
using QN::test::Feed;
using QN::test::FeedOptions;
using QN::test::FusionSetup;
using QN::test::OrbitFrames;

// Readers of global fusion and texturing take frames back while the scan thread grows the
// lists, takes raw results over, moves the fusion and finally optimises (which drops frames on
// the optimisation thread). Every frame a reader gets must be whole.
TEST(FusionThreads, FrameReadersRunBesideInputPollAndOptimisation) {
  QN::test::ScriptedKit kit;
  FusionSetup setup;
  setup.hooks = kit.Hooks();
  setup.param.fuseColor = true;
  setup.param.keepRGBInMemory = true;
  auto fusion = setup.Make();
  const std::vector<uint8_t> rgb = QN::test::ColourBytes(OrbitFrames::kWidth, OrbitFrames::kHeight);
  const int w = OrbitFrames::kWidth, h = OrbitFrames::kHeight;

  std::atomic<bool> stop{false};
  std::atomic<int> cloudsRead{0};
  auto reader = [&](int seed) {
    int i = seed;
    while (!stop) {
      const int count = fusion->getDataCount();
      if (count == 0) {
        std::this_thread::yield();
        continue;
      }
      i = (i + 7) % count;
      RIR::Matrix4x4 pose;
      int seq = 0;
      std::vector<RIR::Vector3> marks;
      std::unique_ptr<RIR::PointCloud> cloud(fusion->getPointCloud(
          i, seed % 2 == 0, true, false, 0, 0, &pose, &seq, &marks, nullptr, nullptr, nullptr));
      if (cloud) {
        EXPECT_GT(cloud->GetPointCount(), 0);
        EXPECT_TRUE(cloud->HasColor());
        ++cloudsRead;
      }
      cv::Mat image;
      if (fusion->getRGBData(i, image) > 0 && !image.empty()) {
        EXPECT_EQ(image.cols, w);
        EXPECT_EQ(image.rows, h);
        EXPECT_EQ(image.at<cv::Vec3b>(h - 1, w - 1)[2], 128);
      }
      fusion->hasData(i);
      fusion->getSeqId(i);
      fusion->getPose(i, pose);
      fusion->getFusionTransform();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::thread r1(reader, 0), r2(reader, 1);

  const std::vector<RIR::Vector3> marks{RIR::Vector3(0, 0, 300)};
  FeedOptions o;
  o.rgb = &rgb;
  o.marks = &marks;
  for (int i = 0; i < 24; ++i) {
    o.keepData = i % 3 != 2;
    ASSERT_TRUE(Feed(*fusion, i, o));
    fusion->checkProcessState();
    fusion->setFusionTransform(QN::test::MakePose(i, 0, 0, 1, i, 0, 0));
    if (i == 12) fusion->getPreview(true);
  }
  // Tracking is lost: the sequence fills and the poll starts the optimisation.
  kit.lose = true;
  for (int i = 24; i < 27 && fusion->canInputFrame(); ++i) Feed(*fusion, i, o);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fusion->getState() < Fusion::STATE_OPTIMISED && std::chrono::steady_clock::now() < end) {
    fusion->checkProcessState();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(fusion->getState(), Fusion::STATE_OPTIMISED);
  const std::string folder = std::filesystem::temp_directory_path().string();
  ASSERT_TRUE(fusion->extractPoses(false, folder.c_str(), false));
  fusion->extractWaitFinish();
  stop = true;
  r1.join();
  r2.join();
  EXPECT_GT(cloudsRead.load(), 0);
  for (int i = 0; i < fusion->getDataCount(); ++i) {
    if (fusion->hasData(i)) {
      EXPECT_LT(i, fusion->GetRegFrameCount()) << i;
    }
  }
}

// Destroying a fusion while its optimisation or its pose extraction runs waits for the
// thread (no hang) and frees everything (AddressSanitizer reports no leak).
TEST(FusionThreads, DestructionWhileOptimisationOrExtractionRuns) {
  for (int phase : {Fusion::STATE_OPTIMISING, Fusion::STATE_EXTRACTING}) {
    QN::test::ScriptedKit kit;
    FusionSetup setup;
    setup.hooks = kit.Hooks();
    setup.param.keepPointCloud = true;
    auto fusion = setup.Make();
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(Feed(*fusion, i));
    const std::string folder = std::filesystem::temp_directory_path().string();
    if (phase == Fusion::STATE_OPTIMISING) {
      kit.fuseDelayMs = 20;  // the optimisation drains a slow fusion stage
      fusion->optimize(false);
      EXPECT_EQ(fusion->getState(), Fusion::STATE_OPTIMISING);
    } else {
      fusion->optimize(true);
      ASSERT_TRUE(fusion->extractPoses(false, folder.c_str(), false));
    }
    const auto t0 = std::chrono::steady_clock::now();
    fusion.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  }
}

// The engine's poll starts the optimisation on the fusion's thread; the end of input then
// asks for it synchronously and must wait for that same run.
TEST(FusionThreads, SyncOptimiseWaitsForTheRunningOne) {
  QN::test::ScriptedKit kit;
  FusionSetup setup;
  setup.hooks = kit.Hooks();
  auto fusion = setup.Make();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Feed(*fusion, i));
  kit.fuseDelayMs = 15;
  fusion->rollbackOneFragment();  // undo stops the input: the poll optimises
  EXPECT_TRUE(fusion->checkProcessState());
  fusion->optimize(true);
  EXPECT_EQ(fusion->getState(), Fusion::STATE_OPTIMISED);
  EXPECT_EQ(fusion->GetRegFrameCount(), 10);
}

}  // namespace
