// Global fusion of a 300-frame orbit (640 x 400 simulated scanner, depth noise on) around the
// bumpy object on its turntable, with the scan engine's defaults: merge type 0, groups of 20
// frames, no second level, credible ratio 0.7, regSpeed 0.9, two threads. The initial poses
// are the true ones disturbed per frame (0.3 degrees about the object, 0.5 mm), frame 0 exact.
// Counters: wall time of the fusion stages, peak RSS, RMS point-to-plane distance of the fused
// cloud to the noise-free surface (mm and in target densities), pose error of the frames.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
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
#include "platform/scanner_sim/GroundTruth.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

#ifdef ORVANE_WITH_OPEN3D
#include <omp.h>
#include <oneapi/tbb/global_control.h>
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

// The frames live in a frame cache on disk, as the scan engine keeps them, and are loaded one
// at a time while the fusion is fed (the engine's loader does the same), so the process peak
// shows the fusion rather than 300 frames held at once. ORVANE_BENCH_GLOBAL_CACHE names a
// folder to keep and reuse the cache between runs; otherwise a temporary one is removed at exit.
class FrameCache {
 public:
  FrameCache() {
    const char* env = std::getenv("ORVANE_BENCH_GLOBAL_CACHE");
    if (env != nullptr && *env != '\0') {
      mDir = env;
      ::mkdir(mDir.c_str(), 0755);
      mKeep = true;
    } else {
      char tmpl[] = "/tmp/orvane_bench_global_XXXXXX";
      if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
      mDir = tmpl;
    }
  }
  ~FrameCache() {
    if (mKeep) return;
    for (int i = 0; i < kFrames; ++i) {
      std::remove(FramePath(i).c_str());
      std::remove(DepthPath(i).c_str());
    }
    std::remove(DonePath().c_str());
    ::rmdir(mDir.c_str());
  }
  bool Complete() const { return std::ifstream(DonePath()).good(); }
  void MarkComplete() const { std::ofstream(DonePath()) << "v1\n"; }

  void WriteFrame(int i, const PointCloud& c) const {
    std::ofstream f(FramePath(i), std::ios::binary);
    const int32_t n = c.GetPointCount();
    f.write(reinterpret_cast<const char*>(&n), sizeof(n));
    f.write(reinterpret_cast<const char*>(c.GetCoordList().data()), n * sizeof(Vector3f));
    f.write(reinterpret_cast<const char*>(c.GetNormalList().data()), n * sizeof(Vector3f));
    if (!f) throw std::runtime_error("frame cache write failed");
  }
  std::unique_ptr<PointCloud> ReadFrame(int i) const {
    std::ifstream f(FramePath(i), std::ios::binary);
    int32_t n = 0;
    f.read(reinterpret_cast<char*>(&n), sizeof(n));
    std::vector<Vector3f> coords(n), normals(n);
    f.read(reinterpret_cast<char*>(coords.data()), n * sizeof(Vector3f));
    f.read(reinterpret_cast<char*>(normals.data()), n * sizeof(Vector3f));
    if (!f) throw std::runtime_error("frame cache read failed");
    return std::unique_ptr<PointCloud>(
        new PointCloud(coords, &normals, nullptr, nullptr, nullptr, 0, 0));
  }
  void WriteDepth(int i, const std::vector<uint16_t>& depth) const {
    std::ofstream f(DepthPath(i), std::ios::binary);
    f.write(reinterpret_cast<const char*>(depth.data()), depth.size() * sizeof(uint16_t));
    if (!f) throw std::runtime_error("depth cache write failed");
  }
  std::vector<uint16_t> ReadDepth(int i, size_t size) const {
    std::vector<uint16_t> depth(size);
    std::ifstream f(DepthPath(i), std::ios::binary);
    f.read(reinterpret_cast<char*>(depth.data()), size * sizeof(uint16_t));
    if (!f) throw std::runtime_error("depth cache read failed");
    return depth;
  }

 private:
  std::string Name(const char* kind, int i) const {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "/%s_%03d.bin", kind, i);
    return mDir + buf;
  }
  std::string FramePath(int i) const { return Name("frame", i); }
  std::string DepthPath(int i) const { return Name("depth", i); }
  std::string DonePath() const { return mDir + "/complete_v1"; }

  std::string mDir;
  bool mKeep = false;
};

struct Data {
  FrameCache cache;  // preprocessed frames (camera coordinates) and the noisy depth images
  std::vector<Matrix4x4> truth, init;
  std::vector<int> referenceFrames;  // frames whose noise-free render forms the reference
  SIM::ScannerRig rig;
};

SIM::CameraPath OrbitPath() {
  SIM::OrbitParams op;
  op.target = Eigen::Vector3d(0, 0, 15);
  op.distance = 260;
  op.elevationDeg = 50;
  op.degreesPerFrame = 360.0 / kFrames;
  op.frames = kFrames;
  return SIM::MakeOrbit(op);
}

SIM::Scene OrbitScene() {
  SIM::SceneOptions opt;
  opt.markers = false;
  return SIM::MakeBumpsOnTurntableScene(opt);
}

const Data& GetData() {
  static Data d = [] {
    Data out;
    SIM::Scene scene = OrbitScene();
    SIM::ScannerRenderer noisy(scene, out.rig);
    SIM::NoiseModel noise;
    noise.enabled = true;
    noisy.SetNoise(noise);
    SIM::CameraPath path = OrbitPath();
    SIM::RenderOptions ro;
    ro.infrared = false;
    ro.color = false;
    const Vector3 centre(0, 0, 15);
    const bool cached = out.cache.Complete();
    long long points = 0;
    for (int i = 0; i < kFrames; ++i) {
      const Matrix4x4 pose = SIM::ToMatrix4x4(path.At(i));
      out.truth.push_back(pose);
      RirRand rnd(1000 + i);
      auto r = [&rnd]() { return rnd.GetRand() / 16383.5 - 1.0; };
      Matrix4x4 disturb = AxisAngle(Vector3(r(), r(), r()), 0.3 * M_PI / 180,
                                    Vector3(r(), r(), r()) * (0.5 / std::sqrt(3.0)));
      Matrix4x4 toC = AxisAngle(Vector3(0, 0, 1), 0, centre);
      Matrix4x4 fromC = AxisAngle(Vector3(0, 0, 1), 0, centre * -1.0);
      out.init.push_back(i == 0 ? pose : toC * disturb * fromC * pose);
      if (i % 30 == 0) out.referenceFrames.push_back(i);
      if (cached) continue;
      SIM::FrameSet f;
      noisy.Render(path.At(i), i, f, ro);
      out.cache.WriteDepth(i, f.depth);
      std::unique_ptr<PointCloud> raw = BackProject(f, out.rig);
      // Preprocessing as the engine's frames: normals on the full frame, then one point per
      // cell of the input spacing.
      PointCloudNormal::Compute(raw.get(), nullptr, true, 9, nullptr);
      FusePointCloud voxels(kInputDensity, Vector3(), true, false);
      voxels.UpdateFuseFunction(raw.get(), nullptr, nullptr, 0, false);
      PointCloud thin(true, false, false);
      voxels.ExtractPointCloud(&thin, nullptr, nullptr, 1.0);
      if (i == 0)
        std::fprintf(stderr, "frame 0: %d raw points, %d after thinning\n", raw->GetPointCount(),
                     thin.GetPointCount());
      points += thin.GetPointCount();
      out.cache.WriteFrame(i, thin);
    }
    if (!cached) {
      out.cache.MarkComplete();
      std::fprintf(stderr, "frames %d, %lld points after preprocessing\n", kFrames, points);
    }
    return out;
  }();
  return d;
}

// The noise-free surface (samples with normals, world) for the scores; built after the timed
// run, so that it is no part of the run's peak.
struct Reference {
  std::unique_ptr<PointCloud> cloud;
  NNQuery tree;
  std::vector<Vector3> probe;  // object points for the pose error (world)
};

const Reference& GetReference() {
  static Reference ref = [] {
    const Data& d = GetData();
    Reference out;
    SIM::Scene scene = OrbitScene();
    out.cloud = SIM::TrueSurface(scene, d.rig, OrbitPath(), d.referenceFrames);
    // Object points for the pose error: every 97th sample of the surface.
    for (int k = 0; k < out.cloud->GetPointCount(); k += 97)
      out.probe.push_back(out.cloud->GetPointCoord(k));
    std::vector<Vector3> refPoints;
    for (int k = 0; k < out.cloud->GetPointCount(); ++k)
      refPoints.push_back(out.cloud->GetPointCoord(k));
    out.tree.Init(refPoints, nullptr);
    std::fprintf(stderr, "reference %d points\n", out.cloud->GetPointCount());
    return out;
  }();
  return ref;
}

// RMS point-to-plane distance of a cloud's points to the noise-free reference surface.
double SurfaceRms(const std::vector<Vector3>& pts) {
  const Reference& d = GetReference();
  const int n = static_cast<int>(pts.size());
  std::vector<int> ids(n);
  std::vector<double> dist(n), q(3 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    q[3 * k] = pts[k].x;
    q[3 * k + 1] = pts[k].y;
    q[3 * k + 2] = pts[k].z;
  }
  d.tree.FindKNN(q.data(), n, 1, ids.data(), dist.data());
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    const double e =
        (pts[k] - d.cloud->GetPointCoord(ids[k])) * d.cloud->GetPointNormal(ids[k]);
    sum += e * e;
  }
  return std::sqrt(sum / std::max(1, n));
}

// Mean displacement of the object probes between estimated and true pose: mean and max over
// the frames.
void PoseErrors(const std::vector<Matrix4x4>& poses, double& mean, double& max) {
  const Data& d = GetData();
  const Reference& ref = GetReference();
  double total = 0;
  max = 0;
  const int n = static_cast<int>(poses.size());
  for (int i = 0; i < n; ++i) {
    const Matrix4x4 delta = poses[i] * d.truth[i].AffineInverse();
    double e = 0;
    for (const Vector3& p : ref.probe) e += delta.TransformPoint(p).Distance(p);
    e /= std::max<size_t>(1, ref.probe.size());
    total += e;
    max = std::max(max, e);
  }
  mean = total / std::max(1, n);
}

double PeakRssMb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Frames fed to our fusion: all, unless ORVANE_BENCH_GLOBAL_FRAMES asks for the first few (a
// reduced run for profilers; its figures are not the benchmark's).
int FusedFrameCount() {
  const char* env = std::getenv("ORVANE_BENCH_GLOBAL_FRAMES");
  const int n = env != nullptr ? std::atoi(env) : kFrames;
  return n >= 1 && n <= kFrames ? n : kFrames;
}

void BM_GlobalFuse_Orbit300(benchmark::State& state) {
  const Data& d = GetData();
  const int frames = FusedFrameCount();
  const double rssBefore = PeakRssMb();
  SetThreadCount(2);
  double rms = 0, poseMean = 0, poseMax = 0, peakRss = 0;
  int fusedCount = 0;
  for (auto _ : state) {
    GlobalFuseDepthSeqs fuse;
    fuse.Init(20, 1, kInputDensity, kTargetDensity, 0.7, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2,
              false, 0.9);
    // Frames are loaded from the cache as they are handed over (the loading is timed too).
    for (int i = 0; i < frames; ++i) {
      PointCloud* frame = d.cache.ReadFrame(i).release();
      if (fuse.AddDepthFrame(frame, nullptr, &d.init[i], 0) != 0) delete frame;
    }
    int res = fuse.FinishInitialRegistrate();
    if (res == 0) res = fuse.RegistrateGroupCloudList();
    if (res == 0) res = fuse.GlobalRegistrate();
    if (res == 0) res = fuse.FuseSeqs();
    std::unique_ptr<PointCloud> fused(fuse.GetFusedCloud(true));
    std::vector<Matrix4x4> poses;
    fuse.GetTransformList(poses);
    fuse.Clear();
    state.PauseTiming();
    peakRss = PeakRssMb();
    if (res != 0 || !fused || static_cast<int>(poses.size()) != frames) {
      state.SkipWithError("global fusion failed");
      break;
    }
    fusedCount = fused->GetPointCount();
    std::vector<Vector3> pts(fusedCount);
    for (int k = 0; k < fusedCount; ++k) pts[k] = fused->GetPointCoord(k);
    rms = SurfaceRms(pts);
    PoseErrors(poses, poseMean, poseMax);
    state.ResumeTiming();
  }
  state.counters["fused_points"] = fusedCount;
  state.counters["rms_mm"] = rms;
  state.counters["rms_in_target_density"] = rms / kTargetDensity;
  state.counters["pose_err_mean_mm"] = poseMean;
  state.counters["pose_err_max_mm"] = poseMax;
  // Process peak up to the end of the fusion (the scoring reference is built afterwards);
  // rss_before_mb is the process before the fusion (code, libraries, poses, generation).
  state.counters["peak_rss_mb"] = peakRss;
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
  // Open3D gets the same two threads as our fusion (its loops are OpenMP, some TBB).
  omp_set_num_threads(2);
  oneapi::tbb::global_control tbbThreads(oneapi::tbb::global_control::max_allowed_parallelism, 2);
  double rms = 0, poseMean = 0, poseMax = 0;
  int fusedCount = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<geometry::PointCloud>> clouds;
    for (int i = 0; i < kFrames; ++i) {
      const std::unique_ptr<PointCloud> f = d.cache.ReadFrame(i);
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
      const std::vector<uint16_t> image =
          d.cache.ReadDepth(i, static_cast<size_t>(k.width) * k.height);
      std::memcpy(depth.data_.data(), image.data(), image.size() * 2);
      // Depth in 0.1 mm, world in mm.
      auto rgbd = geometry::RGBDImage::CreateFromColorAndDepth(color, depth, 10.0, 1000.0, false);
      volume.Integrate(*rgbd, intrinsic, ToEigen(poses[i].AffineInverse()));
    }
    auto fused = volume.ExtractPointCloud();
    state.PauseTiming();
    fusedCount = static_cast<int>(fused->points_.size());
    std::vector<Vector3> pts;
    for (const auto& p : fused->points_) pts.emplace_back(p.x(), p.y(), p.z());
    rms = SurfaceRms(pts);
    PoseErrors(poses, poseMean, poseMax);
    state.ResumeTiming();
  }
  state.counters["fused_points"] = fusedCount;
  state.counters["rms_mm"] = rms;
  state.counters["rms_in_target_density"] = rms / kTargetDensity;
  state.counters["pose_err_mean_mm"] = poseMean;
  state.counters["pose_err_max_mm"] = poseMax;
  state.counters["peak_rss_mb"] = PeakRssMb();
  state.counters["rss_before_mb"] = rssBefore;
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_Open3D_Multiway_TSDF_Orbit300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
