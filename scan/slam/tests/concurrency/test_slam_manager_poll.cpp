// The processing poll and the previews: fusions moved through their states by the poll and
// the end of input, the incremental preview cache, the fused, sampled and marker clouds, the
// newest registered frame and the lookups. Fusions run their real registration threads.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace QN::test {

using Probe = SLAMManagerProbe;
namespace fs = std::filesystem;

// An engine set up for the orbit's 320 x 200 depth frames (text A).
class PollEngine {
 public:
  PollEngine() {
    ParamParser parser;
    SLAMParams::LayerParams(static_cast<AlignMode>(0), static_cast<SLAMTargetType>(0),
                            OrbitFrames::kWidth, OrbitFrames::kHeight, parser);
    testing::internal::CaptureStdout();
    const bool ok = engine.init(folder.Path().c_str(), parser);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    engine.setPlMatrix(OrbitFrames::Get().pl);
    engine.setClipPlane(false);
  }

  // Orbit frames [first, last) through the synchronous entry, each followed by a poll.
  void Feed(int first, int last) {
    testing::internal::CaptureStdout();
    for (int i = first; i < last; ++i) {
      const std::vector<uint16_t>& d = OrbitFrames::Get().depth[i];
      EXPECT_TRUE(engine.addDepthFrame(d.data(), d.size(), nullptr, 0, 0)) << "frame " << i;
      engine.process();
    }
    testing::internal::GetCapturedStdout();
  }
  // Polls until the fusion has a raw result for every frame it took (at most 5 s).
  bool WaitRaw(Fusion* fusion) {
    for (int i = 0; i < 500 && !fusion->isRawRegFinish(); ++i) {
      engine.process();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fusion->isRawRegFinish();
  }
  // The measured spacing and the preview fuser, as the first accepted frame makes them.
  void PrepareWorkflow() {
    std::unique_ptr<RIR::PointCloud> cloud(OrbitFrames::Get().Cloud(0));
    ASSERT_TRUE(engine.prepareWorkflow(cloud.get()));
  }
  std::string Complete() {
    testing::internal::CaptureStdout();
    engine.addDepthFrameComplete();
    for (Fusion* f : Probe::fusions(engine)) f->extractWaitFinish();
    return testing::internal::GetCapturedStdout();
  }

  qn_test::TempFolder folder;
  SLAMManager engine;
};

TEST(SLAMManagerPoll, PollAndQueriesWithoutFusions) {
  PollEngine t;
  EXPECT_TRUE(t.engine.process());
  EXPECT_FALSE(t.engine.isProcessing());
  EXPECT_EQ(t.engine.getLastFusion(), nullptr);
  EXPECT_EQ(t.engine.getLastFusionIndex(), -1);
  EXPECT_EQ(t.engine.getValidFusionSize(), 0);
  EXPECT_EQ(t.engine.getPendPreview(), nullptr);
  EXPECT_EQ(t.engine.getFinalPointCloud(), nullptr);
  EXPECT_EQ(t.engine.getFinalMesh(), nullptr);
  EXPECT_EQ(t.engine.getMeshTexture(), nullptr);
  RegDepthErrorCode code = REG_DEPTH_DROPPED;
  std::vector<RIR::Vector3>* marks = nullptr;
  EXPECT_EQ(t.engine.getLastRegistedPointCloud(code, nullptr, &marks), nullptr);
  EXPECT_EQ(code, REG_DEPTH_OK);

  // A rebuild with nothing optimised and no model leaves the cache empty but marks the fused
  // cloud for a rebuild.
  testing::internal::CaptureStdout();
  t.engine.getFusedPointCloud(false, false);
  EXPECT_FALSE(Probe::fusedDirty(t.engine));
  RIR::PointCloud* cache = t.engine.getPreviewCache(true);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetPointCount(), 0);
  EXPECT_TRUE(Probe::fusedDirty(t.engine));
  EXPECT_TRUE(LogHas(log, "getPreviewCache list size:0")) << log;
}

// Two fusions optimised by the end of input: each preview is fused into the cache once, the
// origin model first and only with fusion 0, and the ICP refinement only runs once the cache
// holds points.
TEST(SLAMManagerPoll, EndOfInputOptimisesEveryFusionAndFillsThePreviewCache) {
  for (const bool withModel : {false, true}) {
    SCOPED_TRACE(withModel ? "with an origin model" : "without a model");
    PollEngine t;
    t.PrepareWorkflow();
    ASSERT_NE(t.engine.createFusion(0, false), nullptr);
    if (withModel) Probe::setOriginModel(t.engine, OrbitFrames::Get().Cloud(20));
    t.Feed(0, 8);
    ASSERT_NE(t.engine.createFusion(8, false), nullptr);
    t.Feed(8, 16);
    const auto& fusions = Probe::fusions(t.engine);
    ASSERT_EQ(fusions.size(), 2u);
    EXPECT_EQ(fusions[0]->getState(), Fusion::STATE_REGISTERING);
    EXPECT_EQ(t.engine.getLastFusionIndex(), 1);
    EXPECT_EQ(t.engine.getValidFusionSize(), 2);

    const std::string log = t.Complete();
    EXPECT_TRUE(LogHas(log, "AddDepthFrameComplete Start"));
    EXPECT_TRUE(LogHas(log, "AddDepthFrameComplete Finish"));
    for (Fusion* f : fusions) EXPECT_EQ(f->getState(), Fusion::STATE_EXTRACTED);
    EXPECT_EQ(Probe::previewFuserClouds(t.engine), withModel ? 3 : 2);
    EXPECT_EQ(LogCount(log, "FuseCache Add ICP time = "), 1) << log;
    EXPECT_EQ(LogCount(log, "FuseCache Extract time = "), 2);
    EXPECT_GT(t.engine.getPreviewCache(false)->GetPointCount(), 0);
    EXPECT_TRUE(t.engine.mPreviewCacheChanged);
    EXPECT_FALSE(t.engine.isProcessing());

    // The rebuild re-fuses the same clouds.
    const int incremental = t.engine.getPreviewCache(false)->GetPointCount();
    testing::internal::CaptureStdout();
    RIR::PointCloud* rebuilt = t.engine.getPreviewCache(true);
    const std::string rebuildLog = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(LogHas(rebuildLog, withModel ? "getPreviewCache list size:3"
                                          : "getPreviewCache list size:2"))
        << rebuildLog;
    EXPECT_EQ(Probe::previewFuserClouds(t.engine), withModel ? 3 : 2);
    EXPECT_NEAR(rebuilt->GetPointCount(), incremental, 0.05 * incremental);
  }
}

// An optimised fusion is handled once even when a poll still sees it optimised (its pose
// extraction may not have claimed it yet).
TEST(SLAMManagerPoll, OptimisedFusionIsHandledOnce) {
  PollEngine t;
  t.Feed(0, 8);
  Fusion* fusion = Probe::fusions(t.engine)[0];
  t.Complete();
  ASSERT_EQ(fusion->getState(), Fusion::STATE_EXTRACTED);
  ASSERT_EQ(Probe::previewFuserClouds(t.engine), 1);
  fusion->setState(Fusion::STATE_OPTIMISED);
  testing::internal::CaptureStdout();
  t.engine.process();
  t.engine.process();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Probe::previewFuserClouds(t.engine), 1);
  EXPECT_FALSE(LogHas(log, "FuseCache Add")) << log;
  // No second extraction was started.
  EXPECT_EQ(fusion->getState(), Fusion::STATE_OPTIMISED);
}

TEST(SLAMManagerPoll, FusedCloudIsRebuiltWhenDirtyAndExported) {
  PollEngine t;
  t.Feed(0, 8);
  t.Complete();
  ASSERT_TRUE(Probe::fusedDirty(t.engine));
  t.engine.mResultUpdated = false;
  testing::internal::CaptureStdout();
  RIR::PointCloud* fused = t.engine.getFusedPointCloud(false, true);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(fused, nullptr);
  const int n = fused->GetPointCount();
  EXPECT_GT(n, 0);
  EXPECT_TRUE(LogHas(log, "FusedPointCloud reCalc:0, dirty:1")) << log;
  EXPECT_TRUE(LogHas(log, "FusedPointCloud list size:2")) << log;
  EXPECT_TRUE(t.engine.mResultUpdated);
  EXPECT_FALSE(Probe::fusedDirty(t.engine));
  // Twice the preview voxel: fewer points than the cache.
  EXPECT_LT(n, t.engine.getPreviewCache(false)->GetPointCount());
  EXPECT_TRUE(fs::exists(t.folder.Join("priview_8_" + std::to_string(n) + ".ply")));

  testing::internal::CaptureStdout();
  EXPECT_EQ(t.engine.getFusedPointCloud(false, false), fused);
  EXPECT_EQ(t.engine.getFusedPointCloud(true, false)->GetPointCount(), n);
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(LogCount(log, "FusedPointCloud reCalc:"), 1) << log;
  EXPECT_TRUE(LogHas(log, "FusedPointCloud reCalc:1, dirty:0"));
}

TEST(SLAMManagerPoll, SampledCloudTargetsAllHalfOrAQuarter) {
  struct Case {
    int points;
    int target;
  };
  for (const Case c : {Case{10000, 10000}, Case{10001, 5000}, Case{100001, 25000}}) {
    SCOPED_TRACE(c.points);
    PollEngine t;
    // A bumpy sheet of exactly c.points points with normals, 1 mm apart.
    const int w = 400, h = (c.points + w - 1) / w;
    std::unique_ptr<RIR::PointCloud> grid = MakeGridFrame(w, h, 1.0, true, [&](int x, int y) {
      return y * w + x >= c.points;
    });
    std::unique_ptr<RIR::PointCloud> sheet(grid->GetCopy(true, false, false));
    ASSERT_EQ(sheet->GetPointCount(), c.points);
    Probe::setFusedCloud(t.engine, *sheet);
    testing::internal::CaptureStdout();
    RIR::PointCloud* sample = t.engine.getFusedSamplePointCloud();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(LogHas(log, "FusedSamplePointCloud origin:" + std::to_string(c.points) +
                             ",target:" + std::to_string(c.target)))
        << log;
    ASSERT_NE(sample, nullptr);
    EXPECT_GT(sample->GetPointCount(), c.target * 8 / 10);
    EXPECT_LE(sample->GetPointCount(), c.target);
    // Clean and filled: the same cloud without a new sampling.
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.engine.getFusedSamplePointCloud(), sample);
    EXPECT_FALSE(LogHas(testing::internal::GetCapturedStdout(), "FusedSamplePointCloud isDirty"));
  }
}

TEST(SLAMManagerPoll, MarkerPreviewIsRebuiltWhenDirtyOrForcedAndWritten) {
  PollEngine t;
  t.PrepareWorkflow();
  const std::string file = t.folder.Join("markpoint.ply");
  std::vector<RIR::Vector3>* marks = nullptr;
  RIR::IPointCloud* cloud = t.engine.getPreviewMark(&marks, false);
  ASSERT_NE(cloud, nullptr);
  ASSERT_NE(marks, nullptr);
  EXPECT_TRUE(marks->empty());
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);
  EXPECT_EQ(t.engine.getPreviewMark(nullptr, false), cloud);
  EXPECT_FALSE(fs::exists(file)) << "rewritten although clean";
  t.engine.getPreviewMark(nullptr, true);
  EXPECT_TRUE(fs::exists(file));
}

// The newest registered frame is moved into world coordinates once, however often it is
// asked for; a refused frame is shown as it came.
TEST(SLAMManagerPoll, LastRegisteredFrameIsTransformedOnce) {
  PollEngine t;
  t.Feed(0, 6);
  Fusion* fusion = Probe::fusions(t.engine)[0];
  ASSERT_TRUE(t.WaitRaw(fusion));
  // Placed somewhere in the world, so a second transform would show.
  fusion->setFusionTransform(MakePose(30, 0, 1, 0, 10, 0, 0));

  RegDepthErrorCode code = REG_DEPTH_FEW_MARKS;
  RIR::Matrix4x4 pose;
  std::vector<RIR::Vector3>* marks = nullptr;
  RIR::PointCloud* cloud = t.engine.getLastRegistedPointCloud(code, &pose, &marks);
  ASSERT_NE(cloud, nullptr);
  EXPECT_EQ(code, REG_DEPTH_OK);
  EXPECT_EQ(marks, nullptr);
  const auto& cache = Probe::inputCache(t.engine);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0]->frameId, 5);
  EXPECT_TRUE(cache[0]->transformed);
  RIR::Matrix4x4 local;
  ASSERT_TRUE(fusion->getPose(5, local));
  double deg = 0, mm = 0;
  PoseError(pose, fusion->getFusionTransform() * local, deg, mm);
  // The fragment's optimisation may still refine the pose by a trace between the two reads;
  // a second transform would put it 30 degrees off.
  EXPECT_LT(deg, 1e-3);
  PoseError(pose, Identity4(), deg, mm);
  EXPECT_GT(deg, 10);
  const RIR::Vector3 first = cloud->GetPointCoord(0);

  EXPECT_EQ(t.engine.getLastRegistedPointCloud(code, nullptr, nullptr), cloud);
  const RIR::Vector3 again = cloud->GetPointCoord(0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(again[k], first[k]);

  // A frame without a cloud: the newest entry as it is, with the frame's code.
  const std::vector<uint16_t> shortFrame(100, 4000);
  testing::internal::CaptureStdout();
  t.engine.addDepthFrame(shortFrame.data(), shortFrame.size(), nullptr, 0, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.engine.getLastRegistedPointCloud(code, &pose, nullptr), cloud);
  EXPECT_EQ(code, REG_DEPTH_NO_CLOUD);
  PoseError(pose, Identity4(), deg, mm);
  EXPECT_EQ(deg, 0);
  t.Complete();
}

TEST(SLAMManagerPoll, IsProcessingWhileFramesWaitOrLackResults) {
  PollEngine t;
  const std::vector<uint16_t>& d = OrbitFrames::Get().depth[0];
  // (A frame under conversion is in neither queue, so the test waits for it.)
  t.engine.addDepthFrameToPreloadQueue(d.data(), d.size(), nullptr, 0, 0);
  ASSERT_TRUE(Probe::waitParsed(t.engine, 1));
  EXPECT_TRUE(t.engine.isProcessing());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(t.engine.addOnePointCloudFromQueue());
  testing::internal::GetCapturedStdout();
  Fusion* fusion = Probe::fusions(t.engine)[0];
  ASSERT_TRUE(t.WaitRaw(fusion));
  EXPECT_FALSE(t.engine.isProcessing());
  t.Complete();
  EXPECT_FALSE(t.engine.isProcessing());
}

TEST(SLAMManagerPoll, LookupsStopAtAFusionRebuiltFromTheCache) {
  PollEngine t;
  t.PrepareWorkflow();
  testing::internal::CaptureStdout();
  Fusion* cached = t.engine.createFusion(0, true);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(t.engine.getLastFusionIndex(), -2);
  EXPECT_EQ(t.engine.getLastFusion(), nullptr);
  EXPECT_EQ(t.engine.getValidFusionSize(), 0);
  EXPECT_EQ(t.engine.getActiveFusion(), nullptr);
  testing::internal::CaptureStdout();
  Fusion* live = t.engine.createFusion(0, false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.engine.getLastFusionIndex(), 1);
  EXPECT_EQ(t.engine.getLastFusion(), live);
  EXPECT_EQ(t.engine.getValidFusionSize(), 1);
  // A live fusion hidden by undo (input stopped, no fragment) is passed over.
  live->rollbackOneFragment();
  EXPECT_EQ(t.engine.getLastFusionIndex(), -2);
}

}  // namespace QN::test
