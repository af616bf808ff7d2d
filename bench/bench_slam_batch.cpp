// The facade's batch reconstruction (RIRWrapper::Reconstruction) of five unaligned frames of the
// simulated texture plate (clouds in their cameras' coordinates, colour images, pixel lists),
// beside an Open3D pipeline on the same frames: FPFH features with RANSAC onto frame 0,
// point-to-plane ICP between every pair, GlobalOptimization over that pose graph, and
// CreateFromPointCloudPoisson at depth 8 (our quality 4 is octree depth 8).
// Counters: seconds, the share of each stage (from the progress codes), and the RMS vertical
// distance (mm) of the mesh vertices over the plate to its true surface. Frames are rendered and
// copied before the clock. Both sides get two threads; pin them:
//   taskset -c 0,1 ./bench_slam_batch

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchScan.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/slam/tests/TextureFramesFixture.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/RIRWrapper.h"

#ifdef ORVANE_WITH_OPEN3D
#include <omp.h>
#include <oneapi/tbb/global_control.h>
#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/pipelines/registration/Feature.h>
#include <open3d/pipelines/registration/GlobalOptimization.h>
#include <open3d/pipelines/registration/PoseGraph.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#include <open3d/utility/Logging.h>
#endif

namespace {

constexpr int kFrames = 5;
constexpr int kThreads = 2;

const TextureTest::TextureScene& GetScene() {
  static const TextureTest::TextureScene* scene = [] {
    TextureTest::TextureSceneOptions o;
    o.frameCount = kFrames;
    o.elevationDeg = 65;
    auto* s = new TextureTest::TextureScene(o);
    int points = 0;
    for (const auto& f : s->Frames()) points += f.cloud->GetPointCount();
    std::fprintf(stderr, "%d frames, %d points\n", kFrames, points);
    return s;
  }();
  return *scene;
}

// Vertical distance (mm) to the plate of the points over its inner part (points in the
// scene's frame): the RMS and the median of its absolute value (an RMS well above the median
// comes from a few far vertices, e.g. at the borders).
struct PlateError {
  double rms = -1, median = -1;
};
PlateError PlateDistance(const std::vector<RIR::Vector3>& points) {
  const double size = 160.0, inner = 0.5 * size - 10;
  std::vector<double> d;
  double sum = 0;
  for (const RIR::Vector3& p : points) {
    if (std::fabs(p.x) > inner || std::fabs(p.y) > inner) continue;
    const double dz = p.z - SIM::AsymmetricBumpsHeight(p.x, p.y, size);
    sum += dz * dz;
    d.push_back(std::fabs(dz));
  }
  PlateError e;
  if (d.empty()) return e;
  e.rms = std::sqrt(sum / d.size());
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  e.median = d[d.size() / 2];
  return e;
}

// CPU seconds of the whole process (every thread): on a shared machine a steadier measure of
// the work than wall time.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Owned copies of the frames, as Reconstruction changes and releases them.
struct FrameCopies {
  std::vector<std::shared_ptr<RIR::PointCloud>> clouds;
  std::vector<std::shared_ptr<RIR::ImageInfo>> images;
  std::vector<std::vector<int>> pixels, masks;
  FrameCopies() {
    for (const TextureTest::TextureFrame& f : GetScene().Frames()) {
      clouds.push_back(std::make_shared<RIR::PointCloud>(*f.cloud));
      images.push_back(std::make_shared<RIR::ImageInfo>(f.image));
      pixels.push_back(f.pixels);
      masks.push_back(f.mask);
    }
  }
};

// Seconds spent at each progress code, sampled every millisecond on a thread of its own.
class StageClock {
 public:
  StageClock() {
    mThread = std::thread([this] {
      int code = QN::RIRWrapper::sProgress.load();
      auto since = std::chrono::steady_clock::now();
      for (;;) {
        const bool last = mStop.load();
        const int now = QN::RIRWrapper::sProgress.load();
        const auto t = std::chrono::steady_clock::now();
        if (now != code || last) {
          mSeconds[code] += std::chrono::duration<double>(t - since).count();
          code = now;
          since = t;
        }
        if (last) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::map<int, double> Stop() {
    mStop = true;
    mThread.join();
    return mSeconds;
  }

 private:
  std::atomic<bool> mStop{false};
  std::map<int, double> mSeconds;
  std::thread mThread;
};

// state.range(0): 0 the frames as scanned, unaligned, with their images; 1 the frames moved
// to their true poses and given as aligned, without images (registration and texturing left
// out: the error of the surface steps alone).
void BM_Reconstruction(benchmark::State& state) {
  const bool truePoses = state.range(0) == 1;
  QN::RIRWrapper::LazyInit("");
  QN::RIRWrapper::sCPUCount = kThreads;
  RIR::SetThreadCount(kThreads);
  const std::string dump = "/tmp/bench_slam_batch";
  std::filesystem::create_directories(dump);
  int code = -1;
  PlateError error;
  std::map<int, double> stages;
  for (auto _ : state) {
    state.PauseTiming();
    FrameCopies frames;
    if (truePoses) {
      for (size_t f = 0; f < frames.clouds.size(); ++f) {
        // Into frame 0's coordinates, where the unaligned run puts its result.
        const RIR::Matrix4x4 toFirst =
            GetScene().Frames()[0].pose.AffineInverse() * GetScene().Frames()[f].pose;
        RIR::PointCloud& c = *frames.clouds[f];
        for (int i = 0; i < c.GetPointCount(); ++i) {
          c.SetPointCoord(i, toFirst.TransformPoint(c.GetPointCoord(i)));
          c.SetPointNormal(i, toFirst.RotateVector(c.GetPointNormal(i)));
        }
      }
      frames.images.clear();
      frames.pixels.clear();
      frames.masks.clear();
    }
    state.ResumeTiming();
    StageClock clock;
    const double cpu = ProcessCpuSeconds();
    code = QN::RIRWrapper::Reconstruction(dump, "", frames.clouds, frames.images, frames.pixels,
                                          frames.masks, truePoses);
    state.counters["cpu_s"] = ProcessCpuSeconds() - cpu;
    stages = clock.Stop();
  }
  // The mesh is in frame 0's camera coordinates.
  std::vector<RIR::Vector3> points;
  if (code == 0) {
    const RIR::Matrix4x4& toScene = GetScene().Frames()[0].pose;
    const RIR::TriMesh& mesh = *QN::RIRWrapper::spTriMesh;
    for (int v = 0; v < mesh.GetVertexCount(); ++v)
      points.push_back(toScene.TransformPoint(mesh.GetVertexCoord(v)));
    error = PlateDistance(points);
  }
  double total = 0;
  for (const auto& s : stages) total += s.second;
  static const std::map<int, const char*> kNames = {
      {0, "normals"}, {1, "normal_smooth"}, {2, "registration"}, {3, "sum"}, {4, "smooth"},
      {5, "cleanup"}, {6, "poisson"},       {10, "texture"},     {11, "export"}};
  for (const auto& s : stages) {
    auto name = kNames.find(s.first);
    if (name != kNames.end() && total > 0)
      state.counters[std::string("share_") + name->second] = s.second / total;
  }
  // Up to the mesh, without texturing and export: what the Open3D pipeline does.
  double toMesh = 0;
  for (const auto& s : stages) toMesh += s.first < 10 ? s.second : 0;
  state.counters["to_mesh_s"] = toMesh;
  state.counters["code"] = code;
  state.counters["rms_mm"] = error.rms;
  state.counters["median_mm"] = error.median;
  state.counters["vertices"] = static_cast<double>(points.size());
}
BENCHMARK(BM_Reconstruction)
    ->ArgName("true_poses")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
void BM_Open3D_FPFH_PoseGraph_Poisson(benchmark::State& state) {
  using namespace open3d;
  using namespace open3d::pipelines::registration;
  utility::SetVerbosityLevel(utility::VerbosityLevel::Error);
  omp_set_num_threads(kThreads);
  oneapi::tbb::global_control tbbThreads(oneapi::tbb::global_control::max_allowed_parallelism,
                                         kThreads);
  const TextureTest::TextureScene& scene = GetScene();
  std::vector<geometry::PointCloud> full(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const RIR::PointCloud& c = *scene.Frames()[i].cloud;
    for (int k = 0; k < c.GetPointCount(); ++k) {
      const RIR::Vector3 p = c.GetPointCoord(k), n = c.GetPointNormal(k);
      full[i].points_.emplace_back(p.x, p.y, p.z);
      full[i].normals_.emplace_back(n.x, n.y, n.z);
    }
  }
  const double voxel = 2.0;
  PlateError error;
  size_t vertices = 0;
  for (auto _ : state) {
    const double cpu = ProcessCpuSeconds();
    std::vector<std::shared_ptr<geometry::PointCloud>> down;
    std::vector<std::shared_ptr<Feature>> features;
    const geometry::KDTreeSearchParamHybrid featureParam(voxel * 5, 100);
    for (int i = 0; i < kFrames; ++i) {
      down.push_back(full[i].VoxelDownSample(voxel));
      features.push_back(ComputeFPFHFeature(*down[i], featureParam));
    }
    // Frame i into frame 0's coordinates.
    const CorrespondenceCheckerBasedOnEdgeLength edgeCheck(0.9);
    const CorrespondenceCheckerBasedOnDistance distanceCheck(voxel * 1.5);
    std::vector<Eigen::Matrix4d> start(kFrames, Eigen::Matrix4d::Identity());
    for (int i = 1; i < kFrames; ++i) {
      start[i] = RegistrationRANSACBasedOnFeatureMatching(
                     *down[i], *down[0], *features[i], *features[0], true, voxel * 1.5,
                     TransformationEstimationPointToPoint(false), 3, {edgeCheck, distanceCheck},
                     RANSACConvergenceCriteria(100000, 0.999))
                     .transformation_;
    }
    PoseGraph graph;
    for (int i = 0; i < kFrames; ++i) graph.nodes_.emplace_back(start[i]);
    const double maxDist = voxel * 1.5;
    for (int s = 0; s < kFrames; ++s) {
      for (int t = s + 1; t < kFrames; ++t) {
        const Eigen::Matrix4d init = start[t].inverse() * start[s];
        const RegistrationResult r =
            RegistrationICP(*down[s], *down[t], maxDist, init,
                            TransformationEstimationPointToPlane(),
                            ICPConvergenceCriteria(1e-6, 1e-6, 30));
        const Eigen::Matrix6d info =
            GetInformationMatrixFromPointClouds(*down[s], *down[t], maxDist, r.transformation_);
        graph.edges_.emplace_back(s, t, r.transformation_, info, t != s + 1);
      }
    }
    GlobalOptimization(graph, GlobalOptimizationLevenbergMarquardt(),
                       GlobalOptimizationConvergenceCriteria(),
                       GlobalOptimizationOption(maxDist, 0.25, 1.0, 0));
    geometry::PointCloud sum;
    for (int i = 0; i < kFrames; ++i) {
      geometry::PointCloud moved = full[i];
      moved.Transform(graph.nodes_[0].pose_.inverse() * graph.nodes_[i].pose_);
      sum += moved;
    }
    auto cloud = sum.VoxelDownSample(0.5);
    auto mesh = std::get<0>(geometry::TriangleMesh::CreateFromPointCloudPoisson(
        *cloud, 8, 0.0f, 1.1f, false, kThreads));
    // Poisson closes the open plate: cut the surface far from the points, as ours does.
    geometry::KDTreeFlann tree(*cloud);
    std::vector<bool> far(mesh->vertices_.size());
    std::vector<int> ids(1);
    std::vector<double> d2(1);
    for (size_t v = 0; v < mesh->vertices_.size(); ++v) {
      tree.SearchKNN(mesh->vertices_[v], 1, ids, d2);
      far[v] = d2[0] > 9.0 * voxel * voxel;
    }
    mesh->RemoveVerticesByMask(far);
    benchmark::DoNotOptimize(mesh);
    state.PauseTiming();
    state.counters["cpu_s"] = ProcessCpuSeconds() - cpu;
    std::vector<RIR::Vector3> points;
    const RIR::Matrix4x4& toScene = scene.Frames()[0].pose;
    for (const Eigen::Vector3d& v : mesh->vertices_)
      points.push_back(toScene.TransformPoint(RIR::Vector3(v.x(), v.y(), v.z())));
    error = PlateDistance(points);
    vertices = points.size();
    state.ResumeTiming();
  }
  state.counters["rms_mm"] = error.rms;
  state.counters["median_mm"] = error.median;
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_Open3D_FPFH_PoseGraph_Poisson)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
