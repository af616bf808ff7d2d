// Global fusion of a 300-frame orbit (640 x 400 simulated scanner, depth noise on) around the
// bumpy object on its turntable, with the scan engine's defaults: merge type 0, groups of 20
// frames, no second level, credible ratio 0.7, regSpeed 0.9, two threads. The initial poses
// are the true ones disturbed per frame (0.3 degrees about the object, 0.5 mm), frame 0 exact.
// Counters: wall time of the fusion stages, peak RSS, RMS point-to-plane distance of the fused
// cloud to the noise-free surface (mm and in target densities), pose error of the frames.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/FusePointCloud.h"
#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

using namespace RIR;

namespace {

constexpr int kFrames = 300;
constexpr double kInputDensity = 1.0;   // frame spacing after preprocessing, mm
constexpr double kTargetDensity = 1.0;  // fused spacing, mm

Matrix4x4 AxisAngle(const Vector3& axis, double angle, const Vector3& t) {
  Eigen::Matrix3d r =
      Eigen::AngleAxisd(angle, Eigen::Vector3d(axis.x, axis.y, axis.z).normalized())
          .toRotationMatrix();
  Matrix4x4 m;
  m.InitIdentityTransform();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.SetValue(i, j, r(i, j));
    m.SetValue(i, 3, t[i]);
  }
  return m;
}

std::unique_ptr<PointCloud> DepthToCloud(const SIM::FrameSet& f, const SIM::ScannerRig& rig) {
  std::unique_ptr<PointCloud> cloud(new PointCloud(false, false, false));
  const SIM::Intrinsics& k = rig.depth;
  for (int v = 0; v < f.depthHeight; ++v)
    for (int u = 0; u < f.depthWidth; ++u) {
      const uint16_t d = f.depth[static_cast<size_t>(v) * f.depthWidth + u];
      if (d == 0) continue;
      const double z = d * rig.depthUnit;
      cloud->InsertPoint(Vector3((u - k.cx) * z / k.fx, (v - k.cy) * z / k.fy, z));
    }
  return cloud;
}

struct Data {
  std::vector<std::unique_ptr<PointCloud>> frames;  // preprocessed, camera coordinates
  std::vector<Matrix4x4> truth, init;
  std::unique_ptr<PointCloud> reference;  // noise-free surface samples with normals, world
  NNQuery referenceTree;
  std::vector<Vector3> probe;  // object points for the pose error (world)
};

const Data& GetData() {
  static Data d = [] {
    Data out;
    SIM::SceneOptions opt;
    opt.markers = false;
    SIM::Scene scene = SIM::MakeBumpsOnTurntableScene(opt);
    SIM::ScannerRig rig;
    SIM::ScannerRenderer noisy(scene, rig), clean(scene, rig);
    SIM::NoiseModel noise;
    noise.enabled = true;
    noisy.SetNoise(noise);
    SIM::OrbitParams op;
    op.target = Eigen::Vector3d(0, 0, 15);
    op.distance = 260;
    op.elevationDeg = 50;
    op.degreesPerFrame = 360.0 / kFrames;
    op.frames = kFrames;
    SIM::CameraPath path = SIM::MakeOrbit(op);
    SIM::RenderOptions ro;
    ro.infrared = false;
    ro.color = false;
    const Vector3 centre(0, 0, 15);
    out.reference.reset(new PointCloud(true, false, false));
    for (int i = 0; i < kFrames; ++i) {
      SIM::FrameSet f;
      noisy.Render(path.At(i), i, f, ro);
      std::unique_ptr<PointCloud> raw = DepthToCloud(f, rig);
      // Preprocessing as the engine's frames: normals on the full frame, then one point per
      // cell of the input spacing.
      PointCloudNormal::Compute(raw.get(), nullptr, true, 9, nullptr);
      FusePointCloud voxels(kInputDensity, Vector3(), true, false);
      voxels.UpdateFuseFunction(raw.get(), nullptr, nullptr, 0, false);
      std::unique_ptr<PointCloud> thin(new PointCloud(true, false, false));
      voxels.ExtractPointCloud(thin.get(), nullptr, nullptr, 1.0);
      if (i == 0)
        std::fprintf(stderr, "frame 0: %d raw points, %d after thinning\n", raw->GetPointCount(),
                     thin->GetPointCount());
      const Matrix4x4 pose = SIM::ToMatrix4x4(path.At(i));
      out.truth.push_back(pose);
      RirRand rnd(1000 + i);
      auto r = [&rnd]() { return rnd.GetRand() / 16383.5 - 1.0; };
      Matrix4x4 disturb = AxisAngle(Vector3(r(), r(), r()), 0.3 * M_PI / 180,
                                    Vector3(r(), r(), r()) * (0.5 / std::sqrt(3.0)));
      Matrix4x4 toC = AxisAngle(Vector3(0, 0, 1), 0, centre);
      Matrix4x4 fromC = AxisAngle(Vector3(0, 0, 1), 0, centre * -1.0);
      out.init.push_back(i == 0 ? pose : toC * disturb * fromC * pose);
      out.frames.push_back(std::move(thin));
      if (i % 30 == 0) {
        SIM::FrameSet c;
        clean.Render(path.At(i), i, c, ro);
        std::unique_ptr<PointCloud> ref = DepthToCloud(c, rig);
        PointCloudNormal::Compute(ref.get(), nullptr, true, 9, nullptr);
        out.reference->AppendPointCloud(ref.get(), &pose, nullptr);
        for (int k = 0; k < ref->GetPointCount(); k += 97)
          out.probe.push_back(pose.TransformPoint(ref->GetPointCoord(k)));
      }
    }
    std::vector<Vector3> refPoints;
    for (int k = 0; k < out.reference->GetPointCount(); ++k)
      refPoints.push_back(out.reference->GetPointCoord(k));
    out.referenceTree.Init(refPoints, nullptr);
    long long points = 0;
    for (const auto& f : out.frames) points += f->GetPointCount();
    std::fprintf(stderr, "frames %d, %lld points after preprocessing, reference %d points\n",
                 kFrames, points, out.reference->GetPointCount());
    return out;
  }();
  return d;
}

double PeakRssMb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_GlobalFuse_Orbit300(benchmark::State& state) {
  const Data& d = GetData();
  const double rssBefore = PeakRssMb();
  SetThreadCount(2);
  double rms = 0, poseMean = 0, poseMax = 0;
  int fusedCount = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<PointCloud*> copies;
    for (const auto& f : d.frames) copies.push_back(f->GetCopy(true, false, false));
    state.ResumeTiming();
    GlobalFuseDepthSeqs fuse;
    fuse.Init(20, 1, kInputDensity, kTargetDensity, 0.7, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2,
              false, 0.9);
    for (int i = 0; i < kFrames; ++i)
      if (fuse.AddDepthFrame(copies[i], nullptr, &d.init[i], 0) != 0) delete copies[i];
    int res = fuse.FinishInitialRegistrate();
    if (res == 0) res = fuse.RegistrateGroupCloudList();
    if (res == 0) res = fuse.GlobalRegistrate();
    if (res == 0) res = fuse.FuseSeqs();
    std::unique_ptr<PointCloud> fused(fuse.GetFusedCloud(true));
    std::vector<Matrix4x4> poses;
    fuse.GetTransformList(poses);
    fuse.Clear();
    state.PauseTiming();
    if (res != 0 || !fused || poses.size() != d.truth.size()) {
      state.SkipWithError("global fusion failed");
      break;
    }
    fusedCount = fused->GetPointCount();
    std::vector<Vector3> pts(fusedCount);
    for (int k = 0; k < fusedCount; ++k) pts[k] = fused->GetPointCoord(k);
    std::vector<int> ids(fusedCount);
    std::vector<double> dist(fusedCount);
    std::vector<double> q(3 * static_cast<size_t>(fusedCount));
    for (int k = 0; k < fusedCount; ++k) {
      q[3 * k] = pts[k].x;
      q[3 * k + 1] = pts[k].y;
      q[3 * k + 2] = pts[k].z;
    }
    d.referenceTree.FindKNN(q.data(), fusedCount, 1, ids.data(), dist.data());
    double sum = 0;
    for (int k = 0; k < fusedCount; ++k) {
      const double e = (pts[k] - d.reference->GetPointCoord(ids[k])) *
                       d.reference->GetPointNormal(ids[k]);
      sum += e * e;
    }
    rms = std::sqrt(sum / std::max(1, fusedCount));
    // Pose error: mean displacement of the object probes mapped by truth and estimate.
    double total = 0;
    poseMax = 0;
    for (int i = 0; i < kFrames; ++i) {
      const Matrix4x4 delta = poses[i] * d.truth[i].AffineInverse();
      double e = 0;
      for (const Vector3& p : d.probe) e += delta.TransformPoint(p).Distance(p);
      e /= std::max<size_t>(1, d.probe.size());
      total += e;
      poseMax = std::max(poseMax, e);
    }
    poseMean = total / kFrames;
    state.ResumeTiming();
  }
  state.counters["fused_points"] = fusedCount;
  state.counters["rms_mm"] = rms;
  state.counters["rms_in_target_density"] = rms / kTargetDensity;
  state.counters["pose_err_mean_mm"] = poseMean;
  state.counters["pose_err_max_mm"] = poseMax;
  state.counters["peak_rss_mb"] = PeakRssMb();
  state.counters["rss_before_mb"] = rssBefore;
}
BENCHMARK(BM_GlobalFuse_Orbit300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
