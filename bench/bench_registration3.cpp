// Marker-free alignment of a partial view against a fused model (simulated scanner) from 20
// random initial poses, first call (prepares the model) and cached calls, ICP refinement, and
// Open3D's FPFH + RANSAC global registration on the same pairs; non-rigid registration of a
// smoothly bent view: mean nearest-neighbour distance before and after, time per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchScan.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/AlignNoMarkInfo.h"
#include "geometry/registration/NonRigidRegistrate.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Feature.h>
#include <open3d/pipelines/registration/Registration.h>
#endif

using namespace RIR;
using namespace benchscan;

namespace {

// Number of random starting poses. The cached-call mean divides by kPoseCount - 1 because the
// first call's time is reported on its own.
constexpr int kPoseCount = 20;
// A pose counts as found when its rotation error is under kRotOkDeg degrees and its translation
// error is under kTransOkMm millimetres, both as computed by PoseError. The same band also chooses
// which ICP results feed the icp_max counters.
constexpr double kRotOkDeg = 5.0;
constexpr double kTransOkMm = 5.0;

// The model: 8 views around the object fused in world coordinates; the partial view: a
// frame between two model views, in its camera frame, with its true pose.
struct Scene {
  // The model is the simplified fusion of orbit frames 0, 2, …, 14 in world coordinates. view and
  // neighbourView are frames 3 and 4, each in its own camera frame. All three are owned here for
  // the life of the program.
  std::unique_ptr<PointCloud> model, view, neighbourView;
  // These poses map camera coordinates of frames 3 and 4 to world coordinates. The alignment
  // benchmarks derive ground truth from them, and the non-rigid benchmark uses them to place both
  // views in the world.
  Matrix4x4 viewPose, neighbourPose;
  std::vector<Matrix4x4> starts;  // random initial poses of the view
};

// Builds the scene once, through a function-local static initialised by a lambda, so every
// benchmark shares it. Each benchmark calls this before its timed loop, so the construction cost
// never lands inside a measurement.
const Scene& GetScene() {
  static Scene s = [] {
    Scene sc;
    const BumpsOrbit orbit(22.5, 16);
    PointCloud all(true, false, false);
    // Only even frames go into the model. View frame 3 is therefore not part of the model and lies
    // between model frames 2 and 4.
    for (int i = 0; i < 16; i += 2) {
      std::unique_ptr<PointCloud> c = orbit.Cloud(i);
      const Matrix4x4 pose = orbit.Pose(i);
      // Each frame is appended transformed by its own pose, so the union lies in world
      // coordinates.
      AppendPointCloud(&all, c.get(), &pose, nullptr);
    }
    // reset takes ownership of the cloud that GetSimplifiedPointCloud returns.
    sc.model.reset(GetSimplifiedPointCloud(&all, 0.8));
    sc.view = orbit.Cloud(3);
    sc.neighbourView = orbit.Cloud(4);
    sc.viewPose = orbit.Pose(3);
    sc.neighbourPose = orbit.Pose(4);
    // The fixed seed makes the twenty starting poses identical from run to run, so the counters
    // can be compared across runs.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0), ang(0.0, M_PI);
    for (int k = 0; k < kPoseCount; ++k) {
      // Each start has an axis with components in [-1, 1], with 1e-3 added to z. The angle lies in
      // [0, π] and each translation component lies in [-200, 200].
      sc.starts.push_back(AxisAngle(Vector3(u(rng), u(rng), u(rng) + 1e-3), ang(rng),
                                    Vector3(u(rng), u(rng), u(rng)) * 200.0));
    }
    // Written to stderr so it stays apart from the benchmark table on stdout.
    std::fprintf(stderr, "scene: model %d points, view %d points\n", sc.model->GetPointCount(),
                 sc.view->GetPointCount());
    return sc;
  }();
  return s;
}

// The view moved by a random start; its true pose in the model frame.
std::unique_ptr<PointCloud> MovedView(const Scene& s, int k, Matrix4x4& truth) {
  // The shared view is copied so it stays untouched, and only the copy is moved by start k.
  std::unique_ptr<PointCloud> c(CopyPointCloud(s.view.get()));
  TransformPointCloud(c.get(), s.starts[k]);
  // A point x in camera coordinates becomes x' = S·x after the move. Its world position is P·x =
  // P·S⁻¹·x', so the pose that maps the moved copy into the model is viewPose · S⁻¹.
  truth = s.viewPose * s.starts[k].AffineInverse();
  return c;
}

// For each start, this times one coarse AlignPointCloud call against the model and scores its pose
// against the truth. It then refines the pose with ICP and scores it again.
void BM_AlignNoMark_20Poses(benchmark::State& state) {
  const Scene& s = GetScene();
  // The global thread count is saved and set to 2 for the run. It is restored after the loop.
  const int saved = GetThreadCount();
  SetThreadCount(2);
  int found = 0, refined = 0, coarse15 = 0;
  double maxCoarseRot = 0, maxCoarseTrans = 0;
  double firstTime = 0, maxCached = 0, sumCached = 0, sumScore = 0, maxIcpRot = 0,
         maxIcpTrans = 0;
  for (auto _ : state) {
    // refInfo is shared by all twenty calls in an iteration. The first call prepares the model
    // into it and later calls reuse it, which is why first_call_s and the cached counters are kept
    // separate.
    AlignNoMarkInfo refInfo;
    // icpInfo is likewise shared by the twenty ICP calls.
    PointCloudInfo icpInfo;
    // All counters are reset at the start of each iteration, so the reported values describe only
    // the last pass.
    found = refined = coarse15 = 0;
    maxCoarseRot = maxCoarseTrans = 0;
    maxCached = sumCached = sumScore = maxIcpRot = maxIcpTrans = 0;
    for (int k = 0; k < kPoseCount; ++k) {
      Matrix4x4 truth;
      std::unique_ptr<PointCloud> from = MovedView(s, k, truth);
      Matrix4x4 pose;
      double score = 0;
      // Only the coarse alignment is timed; the ICP step below is not.
      const double t0 = Profiler::GetTime();
      RegistratePointCloud::AlignPointCloud(s.model.get(), &refInfo, from.get(), nullptr, &pose,
                                            &score, nullptr);
      const double dt = Profiler::GetTime() - t0;
      // With 20 poses, call 0 goes to firstTime and calls 1 to 19 are summed into sumCached, whose
      // mean is taken over 19.
      if (k == 0) {
        firstTime = dt;
      } else {
        maxCached = std::max(maxCached, dt);
        sumCached += dt;
      }
      sumScore += score;
      double a, t;
      PoseError(pose, truth, a, t);
      if (a < kRotOkDeg && t < kTransOkMm) ++found;
      // A looser 15-degree, 15-mm band that is reported separately from found.
      if (a < 15.0 && t < 15.0) ++coarse15;
      maxCoarseRot = std::max(maxCoarseRot, a);
      maxCoarseTrans = std::max(maxCoarseTrans, t);
      RegistratePointCloud::ICPParm parm;
      Matrix4x4 correction;
      // ICP starts from the coarse pose and writes a correction. The refined pose is correction
      // applied after pose, as scored next.
      RegistratePointCloud::ICPRegistrate(s.model.get(), &icpInfo, from.get(), nullptr,
                                          &correction, &pose, &parm, nullptr);
      PoseError(correction * pose, truth, a, t);
      if (a < 1.0 && t < 1.0) ++refined;
      // ICP maxima are taken only over results inside the found band.
      if (a < kRotOkDeg && t < kTransOkMm) {
        maxIcpRot = std::max(maxIcpRot, a);
        maxIcpTrans = std::max(maxIcpTrans, t);
      }
    }
  }
  SetThreadCount(saved);
  state.counters["found"] = found;
  state.counters["coarse_within_15deg_15mm"] = coarse15;
  state.counters["coarse_max_rot_deg"] = maxCoarseRot;
  state.counters["coarse_max_trans_mm"] = maxCoarseTrans;
  state.counters["icp_within_1deg_1mm"] = refined;
  state.counters["first_call_s"] = firstTime;
  // The mean is over the cached calls only, hence the divisor kPoseCount - 1.
  state.counters["cached_mean_s"] = sumCached / (kPoseCount - 1);
  state.counters["cached_max_s"] = maxCached;
  state.counters["mean_score"] = sumScore / kPoseCount;
  state.counters["icp_max_rot_deg"] = maxIcpRot;
  state.counters["icp_max_trans_mm"] = maxIcpTrans;
}
// A single iteration runs all twenty poses. Wall-clock time is used because the work runs on two
// threads.
BENCHMARK(BM_AlignNoMark_20Poses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
// Only coordinates are copied. Normals and features are computed by Open3D in prepare.
std::shared_ptr<open3d::geometry::PointCloud> ToOpen3D(const PointCloud& c) {
  auto out = std::make_shared<open3d::geometry::PointCloud>();
  for (int i = 0; i < c.GetPointCount(); ++i) {
    const Vector3 p = c.GetPointCoord(i);
    out->points_.emplace_back(p.x, p.y, p.z);
  }
  return out;
}

// FPFH + RANSAC with the usual settings: voxel v, normals from 2v, features from 5v,
// correspondences within 1.5v, edge-length and distance checkers.
void BM_Open3D_FPFH_RANSAC_20Poses(benchmark::State& state) {
  namespace reg = open3d::pipelines::registration;
  const Scene& s = GetScene();
  // This voxel size sets every radius: normals within 4, features within 10, and correspondences
  // within 3.
  const double voxel = 2.0;
  // prepare voxel-downsamples the cloud and estimates normals (radius 2v, at most 30 neighbours).
  // It then computes FPFH features (radius 5v, at most 100 neighbours) and returns the cloud with
  // its features.
  auto prepare = [&](const PointCloud& c) {
    auto down = ToOpen3D(c)->VoxelDownSample(voxel);
    down->EstimateNormals(open3d::geometry::KDTreeSearchParamHybrid(2 * voxel, 30));
    auto feature = reg::ComputeFPFHFeature(
        *down, open3d::geometry::KDTreeSearchParamHybrid(5 * voxel, 100));
    return std::make_pair(down, feature);
  };
  int found = 0;
  double firstTime = 0, sumTime = 0, maxTime = 0;
  for (auto _ : state) {
    found = 0;
    sumTime = maxTime = 0;
    // The model is prepared once per iteration and timed alone as model_prepare_s. Each per-pose
    // time covers preparing the source plus RANSAC.
    const double t0 = Profiler::GetTime();
    auto target = prepare(*s.model);
    firstTime = Profiler::GetTime() - t0;
    for (int k = 0; k < kPoseCount; ++k) {
      Matrix4x4 truth;
      std::unique_ptr<PointCloud> from = MovedView(s, k, truth);
      const double t1 = Profiler::GetTime();
      auto source = prepare(*from);
      reg::CorrespondenceCheckerBasedOnEdgeLength edge(0.9);
      reg::CorrespondenceCheckerBasedOnDistance dist(1.5 * voxel);
      // The arguments are: mutual filter on, maximum correspondence distance 1.5v = 3,
      // point-to-point estimation without scaling, 3 correspondences per hypothesis, and at most
      // 100000 iterations with confidence 0.999.
      auto result = reg::RegistrationRANSACBasedOnFeatureMatching(
          *source.first, *target.first, *source.second, *target.second, true, 1.5 * voxel,
          reg::TransformationEstimationPointToPoint(false), 3, {edge, dist},
          reg::RANSACConvergenceCriteria(100000, 0.999));
      const double dt = Profiler::GetTime() - t1;
      sumTime += dt;
      maxTime = std::max(maxTime, dt);
      Matrix4x4 pose;
      // The result maps the moved view onto the model, the same direction as truth, and is copied
      // element by element.
      pose.InitIdentityTransform();
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) pose.SetValue(i, j, result.transformation_(i, j));
      double a, t;
      PoseError(pose, truth, a, t);
      if (a < kRotOkDeg && t < kTransOkMm) ++found;
    }
  }
  state.counters["found"] = found;
  state.counters["model_prepare_s"] = firstTime;
  // The divisor is all kPoseCount poses, since model preparation is excluded.
  state.counters["per_pose_mean_s"] = sumTime / kPoseCount;
  state.counters["per_pose_max_s"] = maxTime;
}
BENCHMARK(BM_Open3D_FPFH_RANSAC_20Poses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

// Returns the mean distance from every third point of from to its nearest point in to, using an
// NNQuery built over the points of to.
double MeanNearestDistance(const IPointCloud& from, const IPointCloud& to) {
  NNQuery q;
  PointCloudPointList list(&to);
  q.Init(&list, nullptr);
  double sum = 0;
  int n = 0;
  // Step 3 subsamples: with 10 points, indices 0, 3, 6 and 9 are used and n = 4.
  for (int i = 0; i < from.GetPointCount(); i += 3) {
    const Vector3 p = from.GetPointCoord(i);
    const double v[3] = {p.x, p.y, p.z};
    int id = -1;
    double d2 = 0;
    // The query returns a squared distance, hence the sqrt.
    q.FindKNNSingleThread(v, 1, 1, &id, &d2);
    sum += std::sqrt(d2);
    ++n;
  }
  // max(1, n) keeps an empty from from dividing by zero; the result is then 0.
  return sum / std::max(1, n);
}

// Two neighbouring views in world coordinates; the second bent smoothly (a sag growing with
// the square of the distance from its centre, up to a few millimetres) and held free.
void BM_NonRigid_BentView(benchmark::State& state) {
  const Scene& s = GetScene();
  const int saved = GetThreadCount();
  // Runs on two threads; the previous count is restored after the loop.
  SetThreadCount(2);
  double before = 0, after = 0, total = 0;
  for (auto _ : state) {
    // Both views are placed in the world by their true poses, so they already overlap the model
    // before bending.
    std::unique_ptr<PointCloud> fixed(CopyPointCloud(s.view.get()));
    TransformPointCloud(fixed.get(), s.viewPose);
    std::unique_ptr<PointCloud> bent(CopyPointCloud(s.neighbourView.get()));
    TransformPointCloud(bent.get(), s.neighbourPose);
    Vector3 c;
    for (int i = 0; i < bent->GetPointCount(); ++i) c += bent->GetPointCoord(i);
    c = c / bent->GetPointCount();
    for (int i = 0; i < bent->GetPointCount(); ++i) {
      Vector3 p = bent->GetPointCoord(i);
      // r2 is the squared distance from the centroid in world x and y. With the 0.0006 factor, a
      // point 50 away sags by 1.5 and a point 100 away by 6.
      const double r2 = (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
      p.z += 0.0006 * r2;
      bent->SetPointCoord(i, p);
    }
    // Normals are recomputed because bending changed the surface.
    PointCloudNormal::Update(bent.get(), nullptr, 9);
    before = MeanNearestDistance(*bent, *s.model);
    // fixId = 0 holds fixed in place and leaves bent free to deform.
    std::vector<IPointCloud*> list = {fixed.get(), bent.get()};
    NonRigidRegistrateInternal::GlobalNonRigidRegistrateParm parm;
    parm.fixId = 0;
    // nonRigidSize comes from the benchmark argument, 16 or 64.
    parm.nonRigidSize = static_cast<int>(state.range(0));
    const double t0 = Profiler::GetTime();
    NonRigidRegistrateInternal::GlobalNonRigidRegistrate(&list, nullptr, &parm);
    total = Profiler::GetTime() - t0;
    // after is measured on bent itself, so the registration's result is read from that cloud.
    after = MeanNearestDistance(*bent, *s.model);
  }
  SetThreadCount(saved);
  state.counters["mean_nn_before_mm"] = before;
  state.counters["mean_nn_after_mm"] = after;
  state.counters["total_s"] = total;
  state.counters["per_iteration_s"] = total / 5.0;
}
// Runs once with nonRigidSize 16 and once with 64.
BENCHMARK(BM_NonRigid_BentView)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
