#pragma once

// The engine after a simulated scan, for the global-fusion benchmarks: a 300-frame turntable
// orbit (640 x 400 depth at pixel step 2, colour on, the engine's built-in parameters)
// rendered and scanned once through the engine's registration entry, a probe to the engine's
// results, and the RMS distance of a result to the scene's true surface.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SlamOrbit.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/utils/ParamParser.h"

// The engine's results and internals for the figures (the benchmarks' own view).
namespace QN {
struct SLAMManagerGlobalProbe {
  static RIR::PointCloud* finalCloud(SLAMManager& e) { return e.mFinalPointCloud; }
  static RIR::TriMesh* mesh(SLAMManager& e) { return e.mFinalMesh; }
  static double outputDensity(SLAMManager& e) { return e.mOutputDensity; }
  static int queuePeak(SLAMManager& e) { return e.mGlobalQueuePeak; }
  static SLAMParamValues& values(SLAMManager& e) { return e; }
  static const RegDepthParams& depthParams(SLAMManager& e) { return e.mRegDepthParams; }
  static std::vector<Fusion*>& fusions(SLAMManager& e) { return e.mFusions; }
  static const std::vector<double>* texCoords(SLAMManager& e) { return e.mTextureCoords; }
  static const RIR::ImageInfo* texture(SLAMManager& e) { return e.mMeshTexture; }
};
}  // namespace QN

namespace benchslam {

using Clock = std::chrono::steady_clock;
constexpr int kGlobalScanFrames = 300;

inline double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Scan {
  std::unique_ptr<OrbitFrames> orbit;
  std::string folder;
  std::unique_ptr<QN::SLAMManager> engine;
  double scanSeconds = 0;
};

// Renders the orbit and scans it once; every benchmark works on this engine.
inline Scan& GetScan() {
  using Probe = QN::SLAMManagerGlobalProbe;
  static Scan s = [] {
    Scan out;
    out.orbit = std::make_unique<OrbitFrames>(kGlobalScanFrames, true, 640, 400);
    const OrbitFrames& f = *out.orbit;
    out.folder = (std::filesystem::temp_directory_path() / "bench_slam_global_XXXXXX").string();
    if (::mkdtemp(out.folder.data()) == nullptr) std::abort();
    QN::ParamParser parser;
    QN::SLAMParams::LayerParams(static_cast<QN::AlignMode>(0),
                                static_cast<QN::SLAMTargetType>(0), f.rig.depth.width,
                                f.rig.depth.height, parser);
    out.engine = std::make_unique<QN::SLAMManager>();
    QN::SLAMManager& e = *out.engine;
    if (!e.init(out.folder.c_str(), parser)) std::abort();
    e.setPlMatrix(f.records.pl);
    e.setRTMatrix(f.records.rt);
    e.setPRGBMatrix(f.records.prgb);
    e.setKeepRGBInMemory(false);
    e.setFuseColor(1);
    e.setClipPlane(false);
    e.mDepthWidth = e.mInfraredWidth = f.rig.depth.width;
    e.mDepthHeight = e.mInfraredHeight = f.rig.depth.height;
    const Clock::time_point start = Clock::now();
    int accepted = 0;
    for (int i = 0; i < kGlobalScanFrames; ++i) {
      const SIM::FrameSet& fr = f.frames[i];
      e.setImageInfo(fr.colorWidth, fr.colorHeight, 3);
      e.addDepthFrame(fr.depth.data(), fr.depth.size(), fr.color.data(), fr.color.size(), 0);
      accepted += e.mLastErrorCode == QN::REG_DEPTH_OK;
      e.process();
    }
    e.addDepthFrameComplete();
    for (QN::Fusion* fusion : Probe::fusions(e)) fusion->extractWaitFinish();
    out.scanSeconds = Since(start);
    std::fprintf(stderr, "scanned %d of %d frames in %.1f s, %zu fusion(s)\n", accepted,
                 kGlobalScanFrames, out.scanSeconds, Probe::fusions(e).size());
    return out;
  }();
  return s;
}

// RMS vertical distance (mm) of the points over the plate to its true surface; points in the
// scene's frame.
inline double PlateRms(const std::vector<RIR::Vector3>& scenePoints) {
  double sum = 0;
  int n = 0;
  for (const RIR::Vector3& p : scenePoints) {
    if (std::fabs(p[0]) > 50 || std::fabs(p[1]) > 50) continue;
    const double dz = p[2] - (3.0 + SIM::AsymmetricBumpsHeight(p[0], p[1], 120.0));
    sum += dz * dz;
    ++n;
  }
  return n ? std::sqrt(sum / n) : -1;
}

// The engine's world is the first frame's camera; the scene's is the renderer's.
inline double EngineCloudRms(const RIR::PointCloud& cloud) {
  const RIR::Matrix4x4& toScene = GetScan().orbit->frames[0].pose;
  std::vector<RIR::Vector3> pts;
  pts.reserve(cloud.GetPointCount());
  for (int i = 0; i < cloud.GetPointCount(); ++i)
    pts.push_back(toScene.TransformPoint(cloud.GetPointCoord(i)));
  return PlateRms(pts);
}

}  // namespace benchslam
