#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamGlobalProbe.h"

namespace {

using QN::Fusion;
using QN::SLAMManager;
using Probe = QN::SLAMManagerGlobalProbe;
using QN::test::OrbitFrames;
using QN::test::ScannedEngine;
using QN::test::ScanOptions;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using ProgressWatch = QN::test::ProgressTrace;

// A scan of this many frames and the other options' defaults.
ScanOptions FramesOnly(int frames) {
  ScanOptions options;
  options.frames = frames;
  return options;
}

// The run with the dumps on: a final cloud near the true surface, a final pose per accepted
// frame, rising progress of the table's values, and the debug files named as the tools expect.
TEST(GlobalFusion, FusesTheStoredFramesWithFinalPosesAndRisingProgress) {
  ScannedEngine scan;
  SLAMManager& engine = scan.engine;
  Probe::values(engine).mDumpInputData = true;
  Probe::values(engine).mOutlierRatio = 0;
  engine.mNonrigidGlobalReg = 0;
  testing::internal::CaptureStdout();
  ProgressWatch watch(engine);
  ASSERT_TRUE(engine.generatePointCloud());
  std::vector<int> seen = watch.Stop();
  const std::string out = testing::internal::GetCapturedStdout();

  RIR::PointCloud* cloud = Probe::finalCloud(engine);
  ASSERT_NE(cloud, nullptr);
  EXPECT_GT(cloud->GetPointCount(), 1000);
  EXPECT_FALSE(engine.mFinalConsolidateFailed);
  EXPECT_EQ(engine.getGlobalFuesProgress(), 100);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << i;
  const std::set<int> fixed{0, 60, 70, 77, 81, 91, 95, 100};
  for (int v : seen) EXPECT_TRUE((v >= 5 && v <= 60) || fixed.count(v)) << v;

  // Every kept frame accepted, in frame order, with its final pose: relative poses as the
  // truth has them.
  QN::test::ExpectFramesPosedAsTruth(engine, scan.fusion->getDataCount());
  const auto& frames = Probe::globalFrames(engine);

  // Skipped steps and the dumps.
  EXPECT_EQ(out.find("|-Remove outlier start..."), std::string::npos);
  EXPECT_EQ(out.find("|-GlobalNonRigidRegistrate start"), std::string::npos);
  const std::string data = Probe::dataFolder(engine), work = Probe::workFolder(engine);
  EXPECT_TRUE(fs::exists(data + "/_global_000000.gbg"));
  EXPECT_TRUE(fs::exists(data + "/_global_000000.pose"));
  EXPECT_TRUE(fs::exists(work + "/group000.ply"));
  EXPECT_TRUE(fs::exists(work + "/fuse_original.ply"));
  std::ifstream seq(data + "/_global_seq.txt");
  std::stringstream text;
  text << seq.rdbuf();
  std::string expected = std::to_string(frames.size()) + " ";
  for (size_t k = 0; k < frames.size(); ++k)
    expected += std::to_string(scan.fusion->getSeqId(static_cast<int>(k))) + " ";
  EXPECT_EQ(text.str(), expected);
  EXPECT_LE(Probe::queuePeak(engine), 9 + 1);
}

// A fusion still waiting for its pose extraction is extracted before any frame is read, so
// its frames go in with final poses (and none it would drop is read).
TEST(GlobalFusion, WaitsForPoseExtractionAndHonoursTheOptions) {
  ScanOptions o;
  o.frames = 24;
  o.extract = false;
  ScannedEngine scan(o);
  SLAMManager& engine = scan.engine;
  ASSERT_EQ(scan.fusion->getState(), Fusion::STATE_OPTIMISED);
  Probe::values(engine).mOutlierRatio = 0.2;
  // A smoothing neighbourhood the consolidation refuses: the run keeps the cloud and says so.
  Probe::values(engine).mFinalSmoothNeighbor = 2;
  Probe::values(engine).mFinalSmoothIteration = 1;
  // A loaded model is merged into the result.
  const OrbitFrames& f = OrbitFrames::Get();
  std::unique_ptr<RIR::PointCloud> model(f.Cloud(0));
  QN::RIRWrapper::TransformPointCloud(model.get(), &f.truth[0]);
  Probe::originModel(engine) = model.release();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.generatePointCloud());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(scan.fusion->getState(), Fusion::STATE_EXTRACTED);
  EXPECT_NE(out.find("|-Remove outlier start..."), std::string::npos);
  EXPECT_NE(out.find("Remove outlier success"), std::string::npos);
  EXPECT_TRUE(engine.mFinalConsolidateFailed);
  ASSERT_NE(Probe::finalCloud(engine), nullptr);
  EXPECT_EQ(engine.getGlobalFuesProgress(), 100);
  EXPECT_EQ(static_cast<int>(Probe::globalFrames(engine).size()), scan.fusion->getDataCount());
}

TEST(GlobalFusion, NoStoredFramesEndsWithoutPolling) {
  ScannedEngine scan(FramesOnly(0));
  SLAMManager& engine = scan.engine;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.generatePointCloud());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(" \r InitialRegistrate: "), std::string::npos);  // the wait did not poll
  EXPECT_TRUE(Probe::globalFrames(engine).empty());
  EXPECT_EQ(Probe::finalCloud(engine), nullptr);
}

TEST(GlobalFusion, OutputDensityTakesTheFixedOneOnlyWhenLarger) {
  for (float fixed : {0.5f, 0.2f}) {
    qn_test::TempFolder folder;
    SLAMManager engine;
    ASSERT_TRUE(engine.init(folder.Path().c_str(), QN::ParamParser()));
    Probe::outputDensity(engine) = 0.3;
    Probe::values(engine).mFinalFixDensity = fixed;
    engine.globalFusePrepare();
    EXPECT_DOUBLE_EQ(Probe::outputDensity(engine), fixed > 0.3f ? 0.5f : 0.3);
  }
}

// An abort before the batch object's Init is not cleared by it; generatePointCloud starts
// afresh.
TEST(GlobalFusionAbort, AnAbortBeforeInitIsHonoured) {
  ScannedEngine scan(FramesOnly(12));
  SLAMManager& engine = scan.engine;
  engine.abort();
  EXPECT_FALSE(engine.globalFuse());
  EXPECT_LT(engine.getGlobalFuesProgress(), 50);
  EXPECT_EQ(Probe::finalCloud(engine), nullptr);
  EXPECT_TRUE(engine.generatePointCloud());
}

TEST(GlobalFusionAbort, WhileReadingStopsPromptlyAndLeaksNothing) {
  ScannedEngine scan;
  SLAMManager& engine = scan.engine;
  ProgressWatch watch(engine);
  auto run = std::async(std::launch::async, [&] { return engine.generatePointCloud(); });
  ASSERT_TRUE(watch.WaitFor(6));
  engine.abort();
  EXPECT_FALSE(run.get());
  EXPECT_LT(engine.getGlobalFuesProgress(), 50);
  EXPECT_EQ(Probe::finalCloud(engine), nullptr);
}

// An abort during the initial registration returns while the registration task may still
// run; the next run must not replace the batch object under it.
TEST(GlobalFusionAbort, DuringRegistrationThenASecondRunAtOnce) {
  ScannedEngine scan;
  SLAMManager& engine = scan.engine;
  ProgressWatch watch(engine);
  auto run = std::async(std::launch::async, [&] { return engine.generatePointCloud(); });
  ASSERT_TRUE(watch.WaitFor(50));
  engine.abort();
  const bool first = run.get();
  watch.Stop();
  if (!first) { EXPECT_EQ(Probe::finalCloud(engine), nullptr); }
  EXPECT_TRUE(engine.generatePointCloud());
  EXPECT_NE(Probe::finalCloud(engine), nullptr);
}

TEST(GlobalFusionAbort, AfterRegistrationLeavesNoFinalCloud) {
  ScannedEngine scan;
  SLAMManager& engine = scan.engine;
  ProgressWatch watch(engine);
  auto run = std::async(std::launch::async, [&] { return engine.generatePointCloud(); });
  ASSERT_TRUE(watch.WaitFor(60));
  engine.abort();
  const bool ok = run.get();
  if (!ok) { EXPECT_EQ(Probe::finalCloud(engine), nullptr); }
}

// The model is merged unless the first fusion was rebuilt from the frame cache (the model
// was part of that scan already).
TEST(GlobalFusion, MergesTheModelUnlessTheFirstFusionCameFromTheCache) {
  ScannedEngine scan(FramesOnly(12));
  SLAMManager& engine = scan.engine;
  QN::test::ContinueFromCacheWithModel(engine, 6);
  Probe::values(engine).mFinalIsolationRatio = 0;
  ASSERT_TRUE(engine.generatePointCloud());
  const int notMerged = Probe::finalCloud(engine)->GetPointCount();

  auto& fusions = Probe::fusions(engine);
  delete fusions.front();
  fusions.erase(fusions.begin());
  ASSERT_TRUE(engine.generatePointCloud());
  const int merged = Probe::finalCloud(engine)->GetPointCount();
  EXPECT_GT(merged, notMerged);
}

// The mesh progress polled while meshing never falls, also across the library progress
// resets between stages.
TEST(MeshProgress, PolledValuesNeverFall) {
  ScannedEngine scan(FramesOnly(12));
  SLAMManager& engine = scan.engine;
  ASSERT_TRUE(engine.generatePointCloud());
  // Before the run starts, the first stage's share reads the library's progress, which the
  // cloud's generation left at its end; polls that early are not this run's.
  RIR::ResetApiProgress();
  std::atomic<bool> stop{false};
  std::vector<int> seen;
  std::thread poll([&] {
    while (!stop) {
      seen.push_back(engine.getMeshProgress());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const bool ok = engine.generateMesh(2.0f, 0.0f, false);
  stop = true;
  poll.join();
  EXPECT_TRUE(ok);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << i;
  EXPECT_EQ(engine.getMeshProgress(), 100);
}

}  // namespace
