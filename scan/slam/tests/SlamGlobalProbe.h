#pragma once

// An engine after a scan, for the global-fusion, mesh and texture tests: fusions fed with the
// orbit frames through the real kit, optimised and (unless asked otherwise) extracted, then
// handed to a set-up engine, with a probe to reach its results and parameters.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace QN {

struct SLAMManagerGlobalProbe {
  static SLAMParamValues& values(SLAMManager& e) { return e; }
  static RegDepthParams& depthParams(SLAMManager& e) { return e.mRegDepthParams; }
  static RIR::PointCloud*& finalCloud(SLAMManager& e) { return e.mFinalPointCloud; }
  static RIR::PointCloud*& originModel(SLAMManager& e) { return e.mOriginModel; }
  static RIR::TriMesh*& finalMesh(SLAMManager& e) { return e.mFinalMesh; }
  static std::vector<SLAMManager::GlobalFrameFusionInfo>& globalFrames(SLAMManager& e) {
    return e.mGlobalFrames;
  }
  static double& outputDensity(SLAMManager& e) { return e.mOutputDensity; }
  static int& frameId(SLAMManager& e) { return e.mFrameId; }
  static uint8_t& fuseColor(SLAMManager& e) { return e.mFuseColor; }
  static std::atomic<int>& meshProgress(SLAMManager& e) { return e.mMeshProgress; }
  static std::atomic<int>& textureProgress(SLAMManager& e) { return e.mTextureProgress; }
  static int queuePeak(SLAMManager& e) { return e.mGlobalQueuePeak; }
  static const std::string& dataFolder(SLAMManager& e) { return e.mDataFolder; }
  static const std::string& workFolder(SLAMManager& e) { return e.mWorkFolder; }
  static std::vector<double>* textureCoords(SLAMManager& e) { return e.mTextureCoords; }
  static RIR::ImageInfo* texture(SLAMManager& e) { return e.mMeshTexture; }
  static std::vector<Fusion*>& fusions(SLAMManager& e) { return e.mFusions; }
};

namespace test {

struct ScanOptions {
  int frames = 24;
  bool colour = false;
  bool extract = true;  // false: the fusion stays optimised, its poses not yet extracted
  std::vector<int> timeOffsets;  // colour time offset per frame (default 0)
};

// Waits until the engine's fusion progress reaches at least value (ten minutes at most:
// sanitizer builds); false when it never does.
inline bool WaitForProgress(SLAMManager& engine, int value) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  while (engine.getGlobalFuesProgress() < value) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// Records every change of the engine's fusion progress, polled as fast as the machine lets
// it, on a thread of its own while a run goes on.
class ProgressTrace {
 public:
  explicit ProgressTrace(SLAMManager& engine) : mEngine(engine) {
    mThread = std::thread([this] {
      int last = -1;
      for (bool more = true; more;) {
        more = !mStop;  // one last reading after the stop
        const int v = mEngine.getGlobalFuesProgress();
        if (v != last) mSeen.push_back(v);
        last = v;
        std::this_thread::yield();
      }
    });
  }
  ~ProgressTrace() { Stop(); }
  std::vector<int> Stop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    return mSeen;
  }
  bool WaitFor(int value) { return WaitForProgress(mEngine, value); }

 private:
  SLAMManager& mEngine;
  std::atomic<bool> mStop{false};
  std::vector<int> mSeen;
  std::thread mThread;
};

// An engine continued from the frame cache: a fusion rebuilt from the cache put first, and
// an origin model (the engine's) of orbit frame i where the scan has it and once more 150 mm
// beside it, where only the merge brings points.
inline void ContinueFromCacheWithModel(SLAMManager& engine, int i) {
  FusionSetup setup;
  setup.param.loadedFromCache = true;
  setup.init = false;
  auto& fusions = SLAMManagerGlobalProbe::fusions(engine);
  fusions.insert(fusions.begin(), setup.Make().release());
  const OrbitFrames& f = OrbitFrames::Get();
  std::unique_ptr<RIR::PointCloud> frame(f.Cloud(i));
  auto* model = new RIR::PointCloud();
  model->SetHasNormal(true);
  model->AppendPointCloud(frame.get(), &f.truth[i], nullptr);
  const RIR::Matrix4x4 beside = MakePose(0, 0, 0, 1, 150, 0, 0) * f.truth[i];
  model->AppendPointCloud(frame.get(), &beside, nullptr);
  delete SLAMManagerGlobalProbe::originModel(engine);
  SLAMManagerGlobalProbe::originModel(engine) = model;
}

// The accepted frames of a run over one orbit fusion: every frame in frame order, with a
// final pose relative to the first's as the truth has it (within 1 degree and 2 mm).
inline void ExpectFramesPosedAsTruth(SLAMManager& engine, int frameCount) {
  const auto& frames = SLAMManagerGlobalProbe::globalFrames(engine);
  ASSERT_EQ(static_cast<int>(frames.size()), frameCount);
  const OrbitFrames& f = OrbitFrames::Get();
  for (size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(frames[k].frameIndex, static_cast<int>(k));
    if (k == 0) continue;
    const RIR::Matrix4x4 got = frames[0].pose.AffineInverse() * frames[k].pose;
    const RIR::Matrix4x4 want = f.truth[0].AffineInverse() * f.truth[k];
    double deg = 0, dist = 0;
    PoseError(got, want, deg, dist);
    EXPECT_LT(deg, 1.0) << k;
    EXPECT_LT(dist, 2.0) << k;
  }
}

// An initialised engine made ready for the orbit's frames with colour: the depth calibration,
// the colour camera, and the frames' image sizes.
inline void PrepareForOrbitColour(SLAMManager& engine) {
  engine.setPlMatrix(OrbitFrames::Get().pl);
  engine.setPRGBMatrix(FusionSetup::ColourIntrinsics(OrbitFrames::kWidth, OrbitFrames::kHeight));
  engine.setClipPlane(false);
  engine.setFuseColor(1);
  engine.setImageInfo(OrbitFrames::kWidth, OrbitFrames::kHeight, 3);
  engine.mDepthWidth = engine.mInfraredWidth = OrbitFrames::kWidth;
  engine.mDepthHeight = engine.mInfraredHeight = OrbitFrames::kHeight;
}

// A set-up engine holding one fusion of the orbit.
struct ScannedEngine {
  qn_test::TempFolder folder;
  SLAMManager engine;
  Fusion* fusion = nullptr;
  std::vector<uint8_t> rgb;

  explicit ScannedEngine(const ScanOptions& o = ScanOptions()) {
    EXPECT_TRUE(engine.init(folder.Path().c_str(), ParamParser()));
    const OrbitFrames& f = OrbitFrames::Get();
    SLAMManagerGlobalProbe::values(engine).mTargetInterval = f.spacing;
    SLAMManagerGlobalProbe::outputDensity(engine) = f.spacing;
    SLAMManagerGlobalProbe::fuseColor(engine) = o.colour ? 1 : 0;
    FusionSetup setup;
    setup.param.fuseColor = o.colour;
    auto made = setup.Make();
    if (o.colour) rgb = ColourBytes(OrbitFrames::kWidth, OrbitFrames::kHeight);
    for (int i = 0; i < o.frames; ++i) {
      FeedOptions feed;
      if (o.colour) feed.rgb = &rgb;
      if (i < static_cast<int>(o.timeOffsets.size())) feed.colourTimeOffset = o.timeOffsets[i];
      EXPECT_TRUE(Feed(*made, i, feed));
    }
    EXPECT_TRUE(WaitRaw(*made, made->getInputCount()));
    made->checkProcessState();
    made->optimize(true);
    if (o.extract) {
      EXPECT_TRUE(made->extractPoses(true, folder.Path().c_str(), false));
      // Global fusion starts from the true poses: the live tracking is not under test here.
      for (int i = 0; i < made->getDataCount(); ++i) made->setPose(i, f.truth[i], true);
    }
    fusion = made.release();
    SLAMManagerProbe::adoptFusion(engine, fusion);
    // The live loop keeps every n-th frame of the engine's count.
    SLAMManagerGlobalProbe::frameId(engine) =
        o.frames * SLAMManagerGlobalProbe::values(engine).mFinalSampleInterval;
  }
};

}  // namespace test
}  // namespace QN
