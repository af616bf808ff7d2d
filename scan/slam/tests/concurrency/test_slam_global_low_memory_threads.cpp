#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamGlobalProbe.h"

namespace {

using QN::SLAMManager;
using Probe = QN::SLAMManagerGlobalProbe;
using QN::test::OrbitFrames;
using QN::test::ScannedEngine;
using QN::test::ProgressTrace;
using QN::test::ScanOptions;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

ScanOptions Frames(int n) {
  ScanOptions o;
  o.frames = n;
  return o;
}

// The low-memory run against the full one on the same scan: final poses as accurate, a final
// cloud as close to the true surface, the non-rigid stage refused with a warning, dumps made.
TEST(LowMemoryGlobalFusion, MatchesTheFullRunWithoutNonRigidRegistration) {
  ScannedEngine scan;
  SLAMManager& engine = scan.engine;
  Probe::values(engine).mOutlierRatio = 0;
  ASSERT_TRUE(engine.generatePointCloud());
  const double fullRms = QN::test::PlateRms(*Probe::finalCloud(engine));
  const int fullPoints = Probe::finalCloud(engine)->GetPointCount();

  Probe::values(engine).mDumpInputData = true;
  engine.mNonrigidGlobalReg = 2;
  testing::internal::CaptureStdout();
  engine.setGlobalFuseProgress(0);
  ProgressTrace trace(engine);
  ASSERT_TRUE(engine.globalFuseLowMemory());
  const std::vector<int> seen = trace.Stop();
  const std::string out = testing::internal::GetCapturedStdout();

  RIR::PointCloud* cloud = Probe::finalCloud(engine);
  ASSERT_NE(cloud, nullptr);
  EXPECT_GT(cloud->GetPointCount(), fullPoints / 2);
  EXPECT_LT(cloud->GetPointCount(), fullPoints * 2);
  const double rms = QN::test::PlateRms(*cloud);
  ASSERT_GT(rms, 0);
  EXPECT_LT(rms, 1.1 * fullRms + 0.02) << fullRms;
  EXPECT_EQ(engine.getGlobalFuesProgress(), 100);
  EXPECT_FALSE(engine.mFinalConsolidateFailed);
  // Rising, but for the fixed 92 after the merge, below the loop's last frames here.
  for (size_t i = 1; i < seen.size(); ++i) {
    if (seen[i] != 92) { EXPECT_GE(seen[i], seen[i - 1]) << i; }
  }
  EXPECT_NE(out.find("|-Not support NonRigidRegistrate"), std::string::npos);
  EXPECT_EQ(out.find("|-GlobalNonRigidRegistrate start"), std::string::npos);
  EXPECT_NE(out.find("|-Global Fuse Done!"), std::string::npos);
  EXPECT_TRUE(fs::exists(Probe::workFolder(engine) + "/group000.ply"));
  EXPECT_TRUE(fs::exists(Probe::workFolder(engine) + "/fuse_original.ply"));

  QN::test::ExpectFramesPosedAsTruth(engine, scan.fusion->getDataCount());
}

// The fusion loop spreads its range over the frames: from 67 with a range of 28 and four
// frames it sets 67, 74, 81 and 88; the run then sets 92 once merged. The model of a scan
// continued from the cache is merged all the same (its copy 150 mm aside adds points).
TEST(LowMemoryGlobalFusion, ProgressOfTheFusionLoopAndTheModelMerge) {
  ScannedEngine scan(Frames(8));
  SLAMManager& engine = scan.engine;
  Probe::values(engine).mOutlierRatio = 0;
  Probe::values(engine).mFinalIsolationRatio = 0;
  ProgressTrace whole(engine);
  ASSERT_TRUE(engine.globalFuseLowMemory());
  // A fast poll may miss a value, never see one out of the table or out of order.
  const std::vector<int> table{60, 63, 67, 70, 74, 77, 81, 84, 88, 91, 92, 95, 100};
  size_t at = 0;
  for (int v : whole.Stop()) {
    if (v < 60) continue;
    while (at < table.size() && table[at] != v) ++at;
    EXPECT_LT(at, table.size()) << v;
  }
  EXPECT_EQ(engine.getGlobalFuesProgress(), 100);
  const int alone = Probe::finalCloud(engine)->GetPointCount();

  auto& frames = Probe::globalFrames(engine);
  ASSERT_EQ(frames.size(), 8u);
  frames.resize(4);
  engine.setGlobalFuseProgress(67);
  ProgressTrace loop(engine);
  ASSERT_TRUE(engine.globalFuseLowMemoryFusePointCloud(false, 28));
  EXPECT_EQ(loop.Stop(), (std::vector<int>{67, 74, 81, 88}));

  QN::test::ContinueFromCacheWithModel(engine, 1);
  ASSERT_TRUE(engine.globalFuseLowMemory());
  EXPECT_GT(Probe::finalCloud(engine)->GetPointCount(), alone);
}

// An abort before the run ended an earlier run, not this one; an abort while the run frees
// the live resources or reads frames stops it. A batch object that refuses its settings ends
// the run at 100.
TEST(LowMemoryGlobalFusion, AbortsAroundTheStartAndARefusedInit) {
  ScannedEngine scan(Frames(12));
  SLAMManager& engine = scan.engine;
  engine.abort();
  EXPECT_TRUE(engine.globalFuseLowMemory());

  for (int attempt = 0; attempt < 3; ++attempt) {
    engine.setGlobalFuseProgress(0);
    ProgressTrace trace(engine);
    auto run = std::async(std::launch::async, [&] { return engine.globalFuseLowMemory(); });
    ASSERT_TRUE(trace.WaitFor(5));
    engine.abort();
    EXPECT_FALSE(run.get());
    EXPECT_LT(engine.getGlobalFuesProgress(), 60);
  }

  const int fragment = Probe::values(engine).mGlobalMaxFragmentSize;
  Probe::values(engine).mGlobalMaxFragmentSize = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.globalFuseLowMemory());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("GlobalFusion.Init failed, code:-2"), std::string::npos);
  EXPECT_EQ(engine.getGlobalFuesProgress(), 100);
  Probe::values(engine).mGlobalMaxFragmentSize = fragment;
  EXPECT_TRUE(engine.globalFuseLowMemory());
}

// An abort in the fusion loop leaves no final cloud; the next run starts afresh.
TEST(LowMemoryGlobalFusion, AbortDuringTheFusionLoopLeavesNoFinalCloud) {
  ScannedEngine scan;
  SLAMManager& engine = scan.engine;
  engine.setGlobalFuseProgress(0);
  ProgressTrace trace(engine);
  auto run = std::async(std::launch::async, [&] { return engine.globalFuseLowMemory(); });
  // Past the first frame of the loop (67 + 28 / 24).
  ASSERT_TRUE(trace.WaitFor(68));
  engine.abort();
  EXPECT_FALSE(run.get());
  EXPECT_EQ(Probe::finalCloud(engine), nullptr);
  EXPECT_LT(engine.getGlobalFuesProgress(), 100);
  EXPECT_TRUE(engine.globalFuseLowMemory());
  EXPECT_NE(Probe::finalCloud(engine), nullptr);
}

// Entries of a fusion that left the list (an undo commit) are skipped, not read.
TEST(LowMemoryGlobalFusion, FramesOfARemovedFusionAreSkipped) {
  ScannedEngine scan(Frames(8));
  SLAMManager& engine = scan.engine;
  ASSERT_TRUE(engine.globalFuseLowMemory());
  auto& frames = Probe::globalFrames(engine);
  ASSERT_EQ(frames.size(), 8u);
  ASSERT_TRUE(engine.globalFuseLowMemoryFusePointCloud(false, 0));
  const int kept = Probe::finalCloud(engine)->GetPointCount();

  // Another scan's fusion, its frames placed 500 mm away: read, they would add points.
  ScannedEngine other(Frames(4));
  const RIR::Matrix4x4 away = QN::test::MakePose(0, 0, 0, 1, 500, 0, 0);
  for (int i = 0; i < 4; ++i) {
    SLAMManager::GlobalFrameFusionInfo info;
    info.fusion = other.fusion;
    info.frameIndex = i;
    info.pose = away * OrbitFrames::Get().truth[i];
    frames.push_back(info);
  }
  ASSERT_TRUE(engine.globalFuseLowMemoryFusePointCloud(false, 0));
  EXPECT_EQ(Probe::finalCloud(engine)->GetPointCount(), kept);
}

}  // namespace
