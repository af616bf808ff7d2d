// Global fusion of a 300-frame orbit (640 x 400 simulated scanner, depth noise on) around the
// bumpy object on its turntable, with the scan engine's defaults: merge type 0, groups of 20
// frames, no second level, credible ratio 0.7, regSpeed 0.9, two threads. The initial poses
// are the true ones disturbed per frame (0.3 degrees about the object, 0.5 mm), frame 0 exact.
// Counters: wall time of the fusion stages, peak RSS, RMS point-to-plane distance of the fused
// cloud to the noise-free surface (mm and in target densities), pose error of the frames.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchScan.h"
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

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/RGBDImage.h>
#include <open3d/pipelines/integration/ScalableTSDFVolume.h>
#include <open3d/pipelines/registration/GlobalOptimization.h>
#include <open3d/pipelines/registration/PoseGraph.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#endif

using namespace RIR;
using namespace benchscan;

namespace {

constexpr int kFrames = 300;
constexpr double kInputDensity = 1.0;   // frame spacing after preprocessing, mm
constexpr double kTargetDensity = 1.0;  // fused spacing, mm

struct Data {
  std::vector<std::unique_ptr<PointCloud>> frames;  // preprocessed, camera coordinates
  std::vector<Matrix4x4> truth, init;
  std::unique_ptr<PointCloud> reference;  // noise-free surface samples with normals, world
  NNQuery referenceTree;
  std::vector<Vector3> probe;  // object points for the pose error (world)
  std::vector<std::vector<uint16_t>> depth;  // the noisy depth images, for Open3D's TSDF
  SIM::ScannerRig rig;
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
      out.depth.push_back(f.depth);
      std::unique_ptr<PointCloud> raw = BackProject(f, rig);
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
        std::unique_ptr<PointCloud> ref = BackProject(c, rig);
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

// RMS point-to-plane distance of a cloud's points to the noise-free reference surface.
double SurfaceRms(const Data& d, const std::vector<Vector3>& pts) {
  const int n = static_cast<int>(pts.size());
  std::vector<int> ids(n);
  std::vector<double> dist(n), q(3 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    q[3 * k] = pts[k].x;
    q[3 * k + 1] = pts[k].y;
    q[3 * k + 2] = pts[k].z;
  }
  d.referenceTree.FindKNN(q.data(), n, 1, ids.data(), dist.data());
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    const double e =
        (pts[k] - d.reference->GetPointCoord(ids[k])) * d.reference->GetPointNormal(ids[k]);
    sum += e * e;
  }
  return std::sqrt(sum / std::max(1, n));
}

// Mean displacement of the object probes between estimated and true pose: mean and max over
// the frames.
void PoseErrors(const Data& d, const std::vector<Matrix4x4>& poses, double& mean, double& max) {
  double total = 0;
  max = 0;
  for (int i = 0; i < kFrames; ++i) {
    const Matrix4x4 delta = poses[i] * d.truth[i].AffineInverse();
    double e = 0;
    for (const Vector3& p : d.probe) e += delta.TransformPoint(p).Distance(p);
    e /= std::max<size_t>(1, d.probe.size());
    total += e;
    max = std::max(max, e);
  }
  mean = total / kFrames;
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
    rms = SurfaceRms(d, pts);
    PoseErrors(d, poses, poseMean, poseMax);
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

#ifdef ORVANE_WITH_OPEN3D
// Open3D's multiway registration (pose graph of pairwise point-to-plane ICP results over
// neighbouring frames and every tenth frame, optimised by GlobalOptimization) and TSDF
// integration (ScalableTSDFVolume) of the same frames from the same disturbed poses.
void BM_Open3D_Multiway_TSDF_Orbit300(benchmark::State& state) {
  using namespace open3d;
  using namespace open3d::pipelines::registration;
  const Data& d = GetData();
  const double rssBefore = PeakRssMb();
  double rms = 0, poseMean = 0, poseMax = 0;
  int fusedCount = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<geometry::PointCloud>> clouds;
    for (const auto& f : d.frames) {
      geometry::PointCloud c;
      for (int k = 0; k < f->GetPointCount(); ++k) {
        const Vector3 p = f->GetPointCoord(k), n = f->GetPointNormal(k);
        c.points_.emplace_back(p.x, p.y, p.z);
        c.normals_.emplace_back(n.x, n.y, n.z);
      }
      clouds.push_back(c.VoxelDownSample(2.0 * kInputDensity));
    }
    PoseGraph graph;
    for (int i = 0; i < kFrames; ++i) graph.nodes_.emplace_back(ToEigen(d.init[i]));
    const double maxDist = 5.0 * kInputDensity;
    auto addEdge = [&](int s, int t, bool uncertain) {
      const Eigen::Matrix4d init = ToEigen(d.init[t].AffineInverse() * d.init[s]);
      RegistrationResult r =
          RegistrationICP(*clouds[s], *clouds[t], maxDist, init,
                          TransformationEstimationPointToPlane(),
                          ICPConvergenceCriteria(1e-6, 1e-6, 30));
      const Eigen::Matrix6d info =
          GetInformationMatrixFromPointClouds(*clouds[s], *clouds[t], maxDist, r.transformation_);
      graph.edges_.emplace_back(s, t, r.transformation_, info, uncertain);
    };
    for (int i = 0; i + 1 < kFrames; ++i) addEdge(i, i + 1, false);
    for (int i = 0; i + 10 < kFrames; i += 10) addEdge(i, i + 10, true);
    addEdge(kFrames - 1, 0, true);  // the orbit closes
    GlobalOptimization(graph, GlobalOptimizationLevenbergMarquardt(),
                       GlobalOptimizationConvergenceCriteria(),
                       GlobalOptimizationOption(maxDist, 0.25, 1.0, 0));
    std::vector<Matrix4x4> poses;
    for (const auto& node : graph.nodes_) poses.push_back(FromEigen(node.pose_));
    // Anchor on frame 0 as our fusion does (its initial pose is the true one).
    const Matrix4x4 anchor = d.init[0] * poses[0].AffineInverse();
    for (Matrix4x4& p : poses) p = anchor * p;

    pipelines::integration::ScalableTSDFVolume volume(
        kTargetDensity, 5.0 * kTargetDensity, pipelines::integration::TSDFVolumeColorType::NoColor);
    const SIM::Intrinsics& k = d.rig.depth;
    camera::PinholeCameraIntrinsic intrinsic(k.width, k.height, k.fx, k.fy, k.cx, k.cy);
    geometry::Image color;
    color.Prepare(k.width, k.height, 3, 1);
    for (int i = 0; i < kFrames; ++i) {
      geometry::Image depth;
      depth.Prepare(k.width, k.height, 1, 2);
      std::memcpy(depth.data_.data(), d.depth[i].data(), d.depth[i].size() * 2);
      // Depth in 0.1 mm, world in mm.
      auto rgbd = geometry::RGBDImage::CreateFromColorAndDepth(color, depth, 10.0, 1000.0, false);
      volume.Integrate(*rgbd, intrinsic, ToEigen(poses[i].AffineInverse()));
    }
    auto fused = volume.ExtractPointCloud();
    state.PauseTiming();
    fusedCount = static_cast<int>(fused->points_.size());
    std::vector<Vector3> pts;
    for (const auto& p : fused->points_) pts.emplace_back(p.x(), p.y(), p.z());
    rms = SurfaceRms(d, pts);
    PoseErrors(d, poses, poseMean, poseMax);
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
BENCHMARK(BM_Open3D_Multiway_TSDF_Orbit300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
