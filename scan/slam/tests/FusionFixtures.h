#pragma once

// Fusions fed with simulated-scanner frames through the real registration kit, created the
// way the engine creates them: the creation record, the camera records, then Init.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/depthseq/DepthSeqHooks.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN::test {

// A 320 x 200 orbit of the bumps on the turntable, 3 degrees a frame, rendered once per test
// executable (depth only).
struct OrbitFrames {
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 200;
  static constexpr int kCount = 40;

  st_pl_matrix pl{};
  std::vector<std::vector<uint16_t>> depth;
  std::vector<RIR::Matrix4x4> truth;  // depth camera to world
  double spacing = 0;                 // point spacing of a frame cloud at step 2 (mm)

  static const OrbitFrames& Get() {
    static const OrbitFrames frames;
    return frames;
  }

  // The frame as preprocessing hands it over: a grid cloud at pixel step 2 with normals
  // facing the camera (the caller owns it).
  RIR::PointCloud* Cloud(int i) const {
    return QuenbyUtils::Depth2PointCloud(depth[i].data(), &pl, true, false, 0, 0, nullptr, 2,
                                         nullptr, true, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  OrbitFrames() {
    SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();
    SIM::ScannerRig rig;
    rig.depth = SIM::Intrinsics{kWidth, kHeight, 240, 240, 160, 100};
    SIM::ScannerRenderer renderer(scene, rig);
    SIM::OrbitParams op;
    op.target = Eigen::Vector3d(0, 0, 30);
    op.degreesPerFrame = 3.0;
    op.frames = kCount;
    SIM::CameraPath path = SIM::MakeOrbit(op);
    SIM::RenderOptions ro;
    ro.infrared = false;
    ro.color = false;
    pl.width = kWidth;
    pl.height = kHeight;
    const float k[9] = {240, 0, 160, 0, 240, 100, 0, 0, 1};
    for (int i = 0; i < 9; ++i) pl.K[i] = k[i];
    SIM::FrameSet f;
    for (int i = 0; i < kCount; ++i) {
      renderer.Render(path.At(i), i, f, ro);
      depth.push_back(f.depth);
      truth.push_back(f.pose);
    }
    std::unique_ptr<RIR::PointCloud> c(Cloud(0));
    RIRWrapper::CalcPointCloudDensity(c.get(), nullptr, spacing, 5);
  }
};

// Depth frames of any scene along a path, at the orbit frames' size and camera, with their
// true poses; with a noise seed, the sensor's noise.
struct RenderedFrames {
  st_pl_matrix pl{};
  std::vector<std::vector<uint16_t>> depth;
  std::vector<RIR::Matrix4x4> truth;  // depth camera to world

  RenderedFrames(const SIM::Scene& scene, const SIM::CameraPath& path, uint64_t noiseSeed = 0) {
    SIM::ScannerRig rig;
    rig.depth = SIM::Intrinsics{OrbitFrames::kWidth, OrbitFrames::kHeight, 240, 240, 160, 100};
    SIM::ScannerRenderer renderer(scene, rig);
    SIM::NoiseModel noise;
    noise.enabled = noiseSeed != 0;
    noise.seed = noiseSeed;
    renderer.SetNoise(noise);
    SIM::RenderOptions options;
    options.infrared = false;
    options.color = false;
    pl = OrbitFrames::Get().pl;
    SIM::FrameSet f;
    for (int i = 0; i < path.Size(); ++i) {
      renderer.Render(path.At(i), i, f, options);
      depth.push_back(f.depth);
      truth.push_back(f.pose);
    }
  }
  // As OrbitFrames::Cloud (the caller owns it).
  RIR::PointCloud* Cloud(int i) const {
    return QuenbyUtils::Depth2PointCloud(depth[i].data(), &pl, true, false, 0, 0, nullptr, 2,
                                         nullptr, true, nullptr, nullptr, nullptr, nullptr);
  }
};

// The orbit frames [first, last) fused at their true poses: the scan so far, in world
// coordinates.
inline RIR::PointCloud FusedOrbit(int first, int last, double voxel) {
  const OrbitFrames& f = OrbitFrames::Get();
  RIR::FusePointCloud fuser(voxel, RIR::Vector3(0, 0, 0), true, false);
  for (int i = first; i < last; ++i) {
    std::unique_ptr<RIR::PointCloud> cloud(f.Cloud(i));
    fuser.UpdateFuseFunction(cloud.get(), &f.truth[i], nullptr, 0, false);
  }
  RIR::PointCloud fused;
  fuser.ExtractPointCloud(&fused, nullptr, nullptr, 0.3);
  return fused;
}

// Kit hooks for scripted tracking loss and slow fusion. The hooks object must outlive every
// fusion that uses it.
struct ScriptedKit {
  // While set, every overlap test reports no overlap: frames are abandoned, then tracking
  // breaks (which fills a one-sequence fusion).
  std::atomic<bool> lose{false};
  // Milliseconds each frame's fusion into its fragment takes.
  std::atomic<int> fuseDelayMs{0};
  // While set, registration waits at each frame's overlap test: frames handed in meanwhile
  // queue behind it.
  std::atomic<bool> hold{false};

  std::shared_ptr<RIR::DepthSeqHooks> Hooks() {
    auto h = std::make_shared<RIR::DepthSeqHooks>();
    h->overlap = [this](const RIR::IPointCloud* ref, RIR::PointCloudInfo* refInfo,
                        const double* refDensity, const RIR::IPointCloud* from,
                        const std::vector<int>& samples, const RIR::Matrix4x4* transform,
                        double maxNormalAngle, double& overlap) {
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (lose) {
        overlap = 0;
        return 0;
      }
      return RIR::RegistratePointCloud::ComputeOverlapRatio(ref, refInfo, refDensity, from,
                                                            samples, transform, maxNormalAngle,
                                                            overlap);
    };
    h->beforeFuse = [this](int) {
      if (fuseDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fuseDelayMs));
      return 0;
    };
    return h;
  }
};

struct FusionSetup {
  Fusion::FusionParam param;
  int maxFragmentSize = 15;
  int breakPointTryCount = 2;
  std::shared_ptr<const RIR::DepthSeqHooks> hooks;
  bool init = true;

  FusionSetup() {
    const OrbitFrames& f = OrbitFrames::Get();
    param.previewDensity = static_cast<float>(2 * f.spacing);
    param.targetInterval = static_cast<float>(f.spacing);
    param.credibleRatio = 0.7f;
    param.keepRGBInMemory = true;
  }

  // As the engine's createFusion: record, camera records, Init.
  std::unique_ptr<Fusion> Make() const {
    const OrbitFrames& f = OrbitFrames::Get();
    auto fusion = std::make_unique<Fusion>(param, hooks);
    fusion->setPlMatrix(f.pl);
    st_rt_matrix rt{};
    rt.R[0] = rt.R[4] = rt.R[8] = 1;
    fusion->setRTMatrix(rt);
    fusion->setPRGBMatrix(ColourIntrinsics(f.pl.width, f.pl.height));
    fusion->setRGBInfo(f.pl.width, f.pl.height, 3);
    if (init) {
      const int code = fusion->Init(RIR::Vector3(0, 0, 0), f.spacing, maxFragmentSize, 10, 0.34,
                                    15 * RIR::ONE_RADIAN, 1.0, 10.0, param.credibleRatio,
                                    param.fuseColor, param.previewDensity, 1000,
                                    breakPointTryCount,
                                    RIR::RegistrateDepthSeqs::OPTIMISE_GROUP, 1, true);
      EXPECT_EQ(code, 0);
    }
    return fusion;
  }

  // A colour camera that sees what the depth camera sees, for an image of w x h.
  static st_prgb_matrix ColourIntrinsics(int w, int h) {
    const OrbitFrames& f = OrbitFrames::Get();
    st_prgb_matrix p{};
    p.width = static_cast<uint16_t>(w);
    p.height = static_cast<uint16_t>(h);
    const double s = static_cast<double>(w) / f.pl.width;
    p.K[0] = static_cast<float>(f.pl.K[0] * s);
    p.K[2] = static_cast<float>(f.pl.K[2] * s);
    p.K[4] = static_cast<float>(f.pl.K[4] * s);
    p.K[5] = static_cast<float>(f.pl.K[5] * s);
    p.K[8] = 1;
    return p;
  }
};

// Colour bytes of a w x h frame: a gradient, so scaled images still differ per pixel.
inline std::vector<uint8_t> ColourBytes(int w, int h) {
  std::vector<uint8_t> c(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &c[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = 128;
    }
  return c;
}

struct FeedOptions {
  bool keepData = true;
  const std::vector<uint8_t>* rgb = nullptr;
  int colourTimeOffset = 0;
  const std::vector<RIR::Vector3>* marks = nullptr;
  bool nullCloud = false;  // the kit abandons a frame without cloud
};

// Hands orbit frame `frame` to the fusion; the fusion's result.
inline bool Feed(Fusion& fusion, int frame, const FeedOptions& o = FeedOptions()) {
  const OrbitFrames& f = OrbitFrames::Get();
  RIR::PointCloud* cloud = o.nullCloud ? nullptr : f.Cloud(frame);
  RIR::RegistrateDepthSeqs::DepthParm parm;
  parm.marks = o.marks;
  const bool ok = fusion.addDepthFrame(frame, cloud, &parm, f.depth[frame].data(),
                                       o.rgb ? o.rgb->data() : nullptr,
                                       o.rgb ? static_cast<int>(o.rgb->size()) : 0,
                                       o.colourTimeOffset, o.keepData);
  if (!ok) delete cloud;  // a refused cloud stays the caller's
  return ok;
}

// Waits until the kit has raw results for n frames (or 30 s pass).
inline bool WaitRaw(Fusion& fusion, int n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fusion.GetRawRegFrameCount() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until the fusion reaches the state (or 60 s pass).
inline bool WaitState(Fusion& fusion, int state) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fusion.getState() != state) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace QN::test
