// The frame registration path: each frame's code, the counters, the log lines and what
// reaches the fusions and the input cache. Fusions run their real registration threads.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>
#include <map>
#include <mutex>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry/depthseq/FitGate.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/tests/TempFolder.h"

namespace QN::test {

using Probe = SLAMManagerProbe;
namespace fs = std::filesystem;

// An engine set up as the scan processor does for 320 x 200 depth (text A), with the orbit's
// depth camera and extra parameter lines.
class LiveEngine {
 public:
  explicit LiveEngine(const std::string& extra = "", int mode = 0) {
    ParamParser parser;
    SLAMParams::LayerParams(static_cast<AlignMode>(mode), static_cast<SLAMTargetType>(0),
                            OrbitFrames::kWidth, OrbitFrames::kHeight, parser);
    parser.loadFromString(extra);
    testing::internal::CaptureStdout();
    const bool ok = engine.init(folder.Path().c_str(), parser);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    engine.setPlMatrix(OrbitFrames::Get().pl);
    engine.setClipPlane(false);
    engine.setAlignMode(static_cast<AlignMode>(mode));
    engine.mDepthWidth = engine.mInfraredWidth = OrbitFrames::kWidth;
    engine.mDepthHeight = engine.mInfraredHeight = OrbitFrames::kHeight;
  }

  // Orbit frame i through the synchronous entry; its code.
  RegDepthErrorCode Feed(int i) {
    const std::vector<uint16_t>& d = OrbitFrames::Get().depth[i];
    engine.addDepthFrame(d.data(), d.size(), nullptr, 0, 0);
    return engine.mLastErrorCode;
  }
  RegDepthErrorCode FeedLogged(int i, std::string& log) {
    testing::internal::CaptureStdout();
    const RegDepthErrorCode code = Feed(i);
    log = testing::internal::GetCapturedStdout();
    return code;
  }

  qn_test::TempFolder folder;
  SLAMManager engine;
};

// A flat wall at 400 mm, with two blank infrared planes after the depth plane when asked.
std::vector<uint16_t> Wall(bool infrared) {
  const int w = OrbitFrames::kWidth, h = OrbitFrames::kHeight;
  return FlatFrame(w, h, 4000, infrared ? w : 0, infrared ? h : 0, 30, 30);
}

TEST(SLAMManagerLive, FreshScanOpensFusionZeroAndKeepsEverySecondFrame) {
  LiveEngine t;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(t.Feed(i), REG_DEPTH_OK) << "frame " << i;
  ASSERT_EQ(Probe::fusions(t.engine).size(), 1u);
  Fusion* fusion = Probe::fusions(t.engine)[0];
  EXPECT_EQ(fusion->getFusionId(), 0);
  EXPECT_EQ(fusion->getStartId(), 0);
  EXPECT_EQ(fusion->getInputCount(), 6);
  EXPECT_EQ(t.engine.getActiveFusion(), fusion);
  EXPECT_EQ(Probe::frameId(t.engine), 6);
  EXPECT_EQ(Probe::inputFrameCount(t.engine), 6);
  EXPECT_EQ(Probe::droppedFrameCount(t.engine), 0);
  // finalSampleInterval 2: frames 0, 2, 4 keep their depth.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fusion->hasData(i), i % 2 == 0) << "frame " << i;
  // Every frame reached the input cache under its frame number.
  const auto& cache = Probe::inputCache(t.engine);
  ASSERT_EQ(cache.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cache[i]->frameId, i);
  // The spacing was measured once and the preview fuser made.
  EXPECT_GT(t.engine.params().mTargetInterval, 0);
  EXPECT_EQ(Probe::previewFuserClouds(t.engine), 0);
}

TEST(SLAMManagerLive, RefusedFramesTheirCodesCountersAndInputCache) {
  struct Case {
    const char* name;
    std::string params;
    int mode;
    std::vector<uint16_t> frame;
    RegDepthErrorCode code;
    int dropped;       // mDroppedFrameCount afterwards
    size_t cached;     // input cache entries afterwards
    const char* line;  // a log line of the refusal
  };
  const int w = OrbitFrames::kWidth, h = OrbitFrames::kHeight;
  const std::vector<uint16_t>& orbit = OrbitFrames::Get().depth[0];
  const Case cases[] = {
      {"too few points", "minPointCount 100000\n", 0, orbit, REG_DEPTH_FEW_POINTS, 1, 0, ""},
      {"no cloud", "", 0, std::vector<uint16_t>(w * h / 2, 4000), REG_DEPTH_NO_CLOUD, 0, 0,
       "holds"},
      {"flat wall, feature mode", "planeRatioContinue 0.9\n", 0, Wall(false), REG_DEPTH_PLANE, 1,
       1, "|-- Drop Plane, Frame:0, plane ratio:"},
      {"flat wall, marker mode", "planeRatioContinue 0.9\nmarkPointMinCount 0\n", 1, Wall(true),
       REG_DEPTH_OK, 0, 1, "|-MarkPointSize: 0"},
      {"too few markers", "markPointMinCount 3\n", 1, Wall(true), REG_DEPTH_FEW_MARKS, 1, 0,
       "AddDepthFrame FEW_MARK , Point Count:0, Frame:0"},
      // A depth-only frame in marker mode holds no infrared pair to read.
      {"no infrared planes", "markPointMinCount 0\n", 1, Wall(false), REG_DEPTH_FEW_MARKS, 1, 0,
       "AddDepthFrame no infrared pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveEngine t(c.params, c.mode);
    testing::internal::CaptureStdout();
    t.engine.addDepthFrame(c.frame.data(), c.frame.size(), nullptr, 0, 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.engine.mLastErrorCode, c.code);
    EXPECT_EQ(Probe::droppedFrameCount(t.engine), c.dropped);
    EXPECT_EQ(Probe::inputCache(t.engine).size(), c.cached);
    EXPECT_EQ(Probe::frameId(t.engine), c.code == REG_DEPTH_OK ? 1 : 0);
    EXPECT_EQ(Probe::inputFrameCount(t.engine), 1);
    EXPECT_TRUE(LogHas(log, c.line)) << log;
  }
}

// Frames the depth limit leaves short of points are refused for their depth (code 11), and a
// run of them is told once, naming the limit; a frame short of points with or without the
// limit keeps code 6 and ends the run.
TEST(SLAMManagerLive, FramesBeyondTheDepthLimitAreRefusedForTheirDepth) {
  LiveEngine t;
  const float limit = QuenbyUtils::sClipDistance;
  // The orbit sees the object from about 250 mm: a limit of 150 mm takes every point.
  QuenbyUtils::sClipDistance = 150;
  std::string log, run;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.FeedLogged(i, log), REG_DEPTH_TOO_FAR) << i;
    run += log;
  }
  const std::string told = "refused for its depth";
  const size_t first = run.find("Frame 0 " + told);
  ASSERT_NE(first, std::string::npos) << run;
  EXPECT_EQ(run.find(told, first + 8 + told.size()), std::string::npos) << run;
  EXPECT_TRUE(LogHas(run, "beyond the depth limit of 150 mm, 0 within it (500 needed)")) << run;
  // 100 pixels with depth: too few even without the limit.
  std::vector<uint16_t> sparse = OrbitFrames::Get().depth[3];
  size_t kept = 0;
  for (uint16_t& d : sparse)
    if (d != 0 && ++kept > 100) d = 0;
  testing::internal::CaptureStdout();
  t.engine.addDepthFrame(sparse.data(), sparse.size(), nullptr, 0, 0);
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.engine.mLastErrorCode, REG_DEPTH_FEW_POINTS);
  EXPECT_TRUE(LogHas(log, "3 frames refused for their depth beyond the limit, until frame 3"))
      << log;
  QuenbyUtils::sClipDistance = limit;
  EXPECT_EQ(t.Feed(4), REG_DEPTH_OK);
  EXPECT_EQ(Probe::droppedFrameCount(t.engine), 4);
}

TEST(SLAMManagerLive, TooFewMarkersDumpsBothInfraredImages) {
  LiveEngine t("markPointMinCount 3\ndumpInfrared 1\n", 1);
  const std::vector<uint16_t> wall = Wall(true);
  testing::internal::CaptureStdout();
  t.engine.addDepthFrame(wall.data(), wall.size(), nullptr, 0, 0);
  t.engine.addDepthFrame(wall.data(), wall.size(), nullptr, 0, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.engine.mLastErrorCode, REG_DEPTH_FEW_MARKS);
  const std::string data = t.folder.Join("data");
  for (const char* name : {"_markLessIRL000000.jpg", "_markLess000000.jpg",
                           "_markLessIRL000001.jpg", "_markLess000001.jpg"})
    EXPECT_TRUE(fs::exists(data + "/" + name)) << name;
}

TEST(SLAMManagerLive, PreprocessingFailureIsCodeEight) {
  LiveEngine t("minPointCount 1\n");
  // One point without a grid: no normal can be estimated for it.
  auto* cloud = new RIR::PointCloud();
  cloud->InsertPoint(RIR::Vector3(0, 0, 400));
  testing::internal::CaptureStdout();
  const RegDepthErrorCode code = t.engine.addPointCloud(0, cloud, nullptr, 0, nullptr, 0, 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, REG_DEPTH_PREPROCESS_FAILED);
  EXPECT_TRUE(LogHas(log, "AddDepthFrame PreProcDepthData failed, Frame:0")) << log;
  EXPECT_EQ(Probe::droppedFrameCount(t.engine), 1);
  EXPECT_TRUE(Probe::inputCache(t.engine).empty());
  EXPECT_TRUE(Probe::fusions(t.engine).empty());
}

// A fusion whose registration cannot start is removed again: nothing is registered and each
// frame asks for alignment instead of vanishing into it.
TEST(SLAMManagerLive, FusionWhoseInitFailsIsRemoved) {
  LiveEngine t;
  Probe::setMaxFragmentSize(t.engine, 0);
  std::string log;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.FeedLogged(i, log), REG_DEPTH_NEEDS_ALIGNMENT);
    EXPECT_TRUE(LogHas(log, "fusion.Init failed")) << log;
  }
  EXPECT_TRUE(Probe::fusions(t.engine).empty());
  EXPECT_EQ(t.engine.getActiveFusion(), nullptr);
  EXPECT_EQ(Probe::frameId(t.engine), 0);
  EXPECT_EQ(Probe::droppedFrameCount(t.engine), 2);
  // Both refused frames carry frame number 0: the second replaced the first in the cache.
  EXPECT_EQ(Probe::inputCache(t.engine).size(), 1u);
}

// A tracking break fills the one-sequence fusion: the next frame only shows the tip, the
// following ones try to resume on what was scanned; the first that aligns opens a new fusion
// numbered after the frames accepted before it. The synchronous entry returns each frame's
// outcome, not just that a fusion took it, so no frame meets a fusion filling under it.
TEST(SLAMManagerLive, TrackingBreakDropsOneFrameForFeedbackThenResumes) {
  ScriptedKit kit;
  LiveEngine t("maxBreakPointTryCount 2\n");
  Probe::setFusionHooks(t.engine, kit.Hooks());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(t.Feed(i), REG_DEPTH_OK);
  kit.lose = true;
  Fusion* fusion = Probe::fusions(t.engine)[0];
  // Two lost frames are dropped by registration; the third breaks and fills the fusion,
  // which is optimised before the call returns.
  testing::internal::CaptureStdout();
  const RegDepthErrorCode lost[] = {REG_DEPTH_DROPPED, REG_DEPTH_DROPPED, REG_DEPTH_REFUSED};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t.Feed(4 + k), lost[k]) << "frame " << 4 + k;
  testing::internal::GetCapturedStdout();
  int i = 7;
  ASSERT_EQ(t.engine.getActiveFusion(), nullptr) << "the fusion never filled";
  ASSERT_TRUE(fusion->IsSeqFilled());
  EXPECT_GE(fusion->getState(), Fusion::STATE_OPTIMISED);
  EXPECT_TRUE(fusion->isRawRegFinish());
  kit.lose = false;
  const int accepted = Probe::frameId(t.engine);
  std::string log;
  EXPECT_EQ(t.FeedLogged(i++, log), REG_DEPTH_NEEDS_ALIGNMENT);
  EXPECT_TRUE(LogHas(log, "----------------Drop one frame for feedback----------------")) << log;
  EXPECT_TRUE(LogHas(log, "AddDepthFrame Need Match Pre Data, Frame: " + std::to_string(accepted)));
  EXPECT_FALSE(LogHas(log, "SetThreadCount"));
  const int dropped = Probe::droppedFrameCount(t.engine);
  RegDepthErrorCode code = REG_DEPTH_NEEDS_ALIGNMENT;
  int tries = 0;
  std::string tried;
  for (; tries < 5 && code != REG_DEPTH_OK; ++tries) {
    code = t.FeedLogged(i++, log);
    tried += log;
    EXPECT_FALSE(LogHas(log, "Drop one frame for feedback"));
  }
  ASSERT_EQ(code, REG_DEPTH_OK) << log;
  EXPECT_TRUE(LogHas(log, "AlignPrePointCloud OK!")) << log;
  // The coarse search's threads would race for the pose: it runs on one.
  EXPECT_TRUE(LogHas(tried, "|-SLAMManager::addPointCloud SetThreadCount:1")) << tried;
  ASSERT_EQ(Probe::fusions(t.engine).size(), 2u);
  EXPECT_EQ(Probe::fusions(t.engine)[1]->getStartId(), accepted);
  EXPECT_EQ(Probe::frameId(t.engine), accepted + 1);
  EXPECT_EQ(Probe::droppedFrameCount(t.engine), dropped + tries - 1);
  // Back to the scan's two workers once resumed.
  EXPECT_EQ(RIR::GetThreadCount(), 2);
  t.engine.addDepthFrameComplete();
}

TEST(SLAMManagerLive, MixRGBModeCannotResumeOnAContinuedScan) {
  LiveEngine t("", 2);
  // A loaded model puts a fresh scan in the resume state.
  std::unique_ptr<RIR::PointCloud> model(OrbitFrames::Get().Cloud(0));
  Probe::setOriginModel(t.engine, model.release());
  std::string log;
  EXPECT_EQ(t.FeedLogged(0, log), REG_DEPTH_NEEDS_ALIGNMENT);
  EXPECT_TRUE(LogHas(log, "Drop one frame for feedback"));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(t.FeedLogged(i, log), REG_DEPTH_NEEDS_ALIGNMENT);
    EXPECT_EQ(LogCount(log, "------------TODO: mAlignMode == AlignMode::MixRGB---------------"), 1)
        << log;
  }
  RIR::SetThreadCount(2);
  EXPECT_TRUE(Probe::fusions(t.engine).empty());
}

// The run loop's entry: frames converted on the preload thread are registered one a pass, an
// element whose conversion failed gives code 5, and every element is given back.
TEST(SLAMManagerLive, QueueEntryRegistersOneFrameAPassAndReleasesElements) {
  LiveEngine t;
  EXPECT_FALSE(t.engine.addOnePointCloudFromQueue());
  const std::vector<uint16_t>& good = OrbitFrames::Get().depth[0];
  const std::vector<uint16_t> shortFrame(100, 4000);
  t.engine.addDepthFrameToPreloadQueue(good.data(), good.size(), nullptr, 0, 0);
  ASSERT_TRUE(Probe::waitParsed(t.engine, 1));
  t.engine.addDepthFrameToPreloadQueue(shortFrame.data(), shortFrame.size(), nullptr, 0, 0);
  ASSERT_TRUE(Probe::waitParsed(t.engine, 2));

  testing::internal::CaptureStdout();
  EXPECT_TRUE(t.engine.addOnePointCloudFromQueue());
  EXPECT_EQ(t.engine.mLastErrorCode, REG_DEPTH_OK);
  EXPECT_EQ(Probe::parsedQueued(t.engine), 1u);
  EXPECT_TRUE(t.engine.addOnePointCloudFromQueue());
  EXPECT_EQ(t.engine.mLastErrorCode, REG_DEPTH_NO_CLOUD);
  EXPECT_FALSE(t.engine.addOnePointCloudFromQueue());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Probe::droppedFrameCount(t.engine), 0);
  EXPECT_EQ(Probe::inputFrameCount(t.engine), 2);
  EXPECT_EQ(Probe::frameId(t.engine), 1);
  for (FramePoolElement* e : Probe::pool(t.engine)) {
    EXPECT_FALSE(e->mInUse);
    EXPECT_EQ(e->mPointCloud, nullptr);
  }
}

// The synchronous entry grows its depth buffer for a larger frame instead of overrunning it.
TEST(SLAMManagerLive, SynchronousEntryGrowsItsBufferForALargerFrame) {
  LiveEngine t;
  const std::vector<uint16_t>& d = OrbitFrames::Get().depth[0];
  ASSERT_EQ(t.Feed(0), REG_DEPTH_OK);
  // The same depth with two infrared planes after it: twice the samples.
  std::vector<uint16_t> larger(d);
  larger.resize(2 * d.size(), 0x2020);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(t.engine.addDepthFrame(larger.data(), larger.size(), nullptr, 0, 0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Probe::frameId(t.engine), 2);
}

// The synchronous entry times a frame by the device's stamp when it has one (the scan
// processor's in step with a stamping scanner), a wrap of the stamps' 32-bit clock included;
// without stamps its frames have no stream time.
TEST(SLAMManagerLive, SynchronousEntryTimesFramesByTheDevicesStamp) {
  const int32_t stamps[] = {INT32_MAX - 249, INT32_MIN + 0, INT32_MIN + 250};
  for (bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "stamped" : "no stamps");
    LiveEngine t;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
      const std::vector<uint16_t>& d = OrbitFrames::Get().depth[i];
      EXPECT_TRUE(t.engine.addDepthFrame(d.data(), d.size(), nullptr, 0, 0,
                                         stamped ? std::optional<int32_t>(stamps[i])
                                                 : std::nullopt));
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(Probe::fusions(t.engine).size(), 1u);
    Fusion* fusion = Probe::fusions(t.engine)[0];
    RIR::Matrix4x4 pose;
    double newest = 0, before = 0, first = 0;
    EXPECT_EQ(fusion->lastPosedFrame(&pose, &newest, 0), stamped);
    if (!stamped) continue;
    ASSERT_TRUE(fusion->lastPosedFrame(&pose, &before, 1));
    ASSERT_TRUE(fusion->lastPosedFrame(&pose, &first, 2));
    EXPECT_NEAR(before - first, 0.25, 1e-9);
    EXPECT_NEAR(newest - before, 0.25, 1e-9);
  }
}

// Registration that finds the true motion between two orbit frames: the turntable disc is
// symmetric about the orbit's axis, and real ICP would settle on no turn at all.
struct TruthKit {
  std::mutex mutex;
  std::map<const RIR::IPointCloud*, int> frames;  // the clouds handed over, by orbit frame

  std::shared_ptr<RIR::DepthSeqHooks> Hooks() {
    auto h = std::make_shared<RIR::DepthSeqHooks>();
    h->icp = [this](const RIR::IPointCloud* ref, RIR::PointCloudInfo*,
                    const RIR::IPointCloud* from, RIR::PointCloudInfo*, RIR::Matrix4x4* result,
                    const RIR::Matrix4x4* init, const RIR::RegistratePointCloud::ICPParm*) {
      std::lock_guard<std::mutex> lock(mutex);
      auto r = frames.find(ref), f = frames.find(from);
      if (r == frames.end() || f == frames.end()) return -3;
      const OrbitFrames& orbit = OrbitFrames::Get();
      const RIR::Matrix4x4 turn = orbit.truth[r->second].AffineInverse() * orbit.truth[f->second];
      *result = init ? turn * init->AffineInverse() : turn;
      return 0;
    };
    return h;
  }
};

// A turn no hand makes (frames 10 to 12 of the 3-degree orbit come right after frame 3 on the
// stream's clock) is refused: the run of refusals ends the fusion and the frames report
// REG_DEPTH_NEEDS_ALIGNMENT. A resume onto the scan so far must lie near the motion before
// the loss: frame 9, 18 degrees on within 0.13 s of the last accepted frame, is placed nowhere
// (the alignment looks only near the predicted turn); a second later it is plausible, and
// frame 10's alignment agreeing with it resumes.
TEST(SLAMManagerLive, RefusedRunLosesTrackingAndResumesOnlyOnAPlausibleMotion) {
  TruthKit kit;
  LiveEngine t("maxBreakPointTryCount 2\n");
  Probe::setFusionHooks(t.engine, kit.Hooks());
  const OrbitFrames& orbit = OrbitFrames::Get();
  int input = 0;
  auto feed = [&](int i, double seconds) {
    const std::vector<uint16_t>& d = orbit.depth[i];
    RIR::PointCloud* cloud = orbit.Cloud(i);
    {
      std::lock_guard<std::mutex> lock(kit.mutex);
      kit.frames[cloud] = i;
    }
    return t.engine.addPointCloud(input++, cloud, d.data(), d.size(), nullptr, 0, 0, seconds);
  };
  // Each frame once the kit has placed the one before.
  auto settle = [&] {
    for (Fusion* f : Probe::fusions(t.engine)) {
      for (int k = 0; k < 4000 && !f->isRawRegFinish(); ++k) {
        t.engine.process();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    t.engine.process();
  };
  const SLAMManager::TrackingCounts before = SLAMManager::trackingCounts();
  testing::internal::CaptureStdout();
  // 3 degrees each 0.1 s.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(feed(i, 0.1 * i), REG_DEPTH_OK) << i;
    settle();
  }
  Fusion* fusion = Probe::fusions(t.engine)[0];
  // 21 to 27 degrees within 0.1 s: refused, then a break fills the fusion.
  for (int i = 10; i < 13 && t.engine.getActiveFusion() != nullptr; ++i) {
    EXPECT_EQ(feed(i, 0.3 + (i - 9) / 30.0), REG_DEPTH_OK);
    settle();
  }
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(t.engine.getActiveFusion(), nullptr) << "the fusion never filled";
  EXPECT_TRUE(fusion->IsSeqFilled());
  EXPECT_GE(SLAMManager::trackingCounts().refusedFits, before.refusedFits + 1);
  // Only the four frames before the turn were placed.
  RIR::Matrix4x4 last;
  double lastSeconds = 0;
  ASSERT_TRUE(fusion->lastPosedFrame(&last, &lastSeconds));
  EXPECT_DOUBLE_EQ(lastSeconds, 0.3);

  std::string log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(feed(9, 0.4), REG_DEPTH_NEEDS_ALIGNMENT);  // shows the tip
  EXPECT_EQ(feed(9, 0.4 + 1 / 30.0), REG_DEPTH_NEEDS_ALIGNMENT);  // 18 degrees in 0.13 s
  log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(LogHas(log, "Tracking lost before frame")) << log;
  EXPECT_FALSE(LogHas(log, "AlignPrePointCloud OK!")) << log;
  EXPECT_TRUE(LogHas(log, "AlignPrePointCloud failed: no pose fits near the expected one")) << log;
  EXPECT_EQ(SLAMManager::trackingCounts().lost, before.lost + 1);
  EXPECT_EQ(SLAMManager::trackingCounts().resumed, before.resumed);
  EXPECT_EQ(Probe::fusions(t.engine).size(), 1u);

  // A second later the alignment is plausible, and waits for the next frame's to agree.
  testing::internal::CaptureStdout();
  EXPECT_EQ(feed(9, 1.3), REG_DEPTH_NEEDS_ALIGNMENT);
  log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(LogHas(log, "Resume pose awaits a second alignment")) << log;
  EXPECT_EQ(Probe::fusions(t.engine).size(), 1u);
  testing::internal::CaptureStdout();
  const RegDepthErrorCode resumed = feed(10, 1.4);
  log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(resumed, REG_DEPTH_OK) << log;
  EXPECT_TRUE(LogHas(log, "Tracking resumed on frame")) << log;
  EXPECT_EQ(SLAMManager::trackingCounts().resumed, before.resumed + 1);
  ASSERT_EQ(Probe::fusions(t.engine).size(), 2u);
  // The resumed fusion sits where frame 10 truly is, relative to frame 0.
  const RIR::Matrix4x4 placed = Probe::fusions(t.engine)[1]->getFusionTransform();
  const RIR::Matrix4x4 truth = orbit.truth[0].AffineInverse() * orbit.truth[10];
  double degrees = 0, distance = 0;
  RIR::RigidMotion(placed.AffineInverse() * truth, &degrees, &distance);
  EXPECT_LT(degrees, 1.0);
  t.engine.addDepthFrameComplete();
}

}  // namespace QN::test
