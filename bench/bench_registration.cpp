// Pairwise ICP against Open3D's point-to-plane ICP on two partial 640 x 400 views of a bumpy
// object (simulated scanner), 5 degrees / 5 mm apart; marker alignment time and memory by
// marker count.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchScan.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#endif

using namespace RIR;
using namespace benchscan;

namespace {

constexpr int kTryCount = 2;       // 2 tries of at most 15 iterations each
constexpr int kIterationCap = 30;  // the same cap for Open3D

// One registration problem. truth maps the from cloud into the reference frame, init is the
// perturbed start, and tol is the distance tolerance derived from the reference cloud.
struct Scene {
  std::unique_ptr<PointCloud> ref, from;
  Matrix4x4 truth, init;
  double tol = 0;
};

// Two partial views, 30 degrees apart on an orbit, of the bumpy plate on its turntable, with
// the scanner's depth noise; the registration starts 5 degrees / 5 mm off the truth.
const Scene& GetScene() {
  // Built once by the lambda on first use, so the first benchmark pays for rendering both views.
  static Scene s = [] {
    Scene sc;
    const BumpsOrbit orbit(30, 2);
    sc.ref = orbit.Cloud(0);
    sc.from = orbit.Cloud(1);
    Matrix4x4 poseA = orbit.Pose(0), poseB = orbit.Pose(1);
    // Applies poseB and then the inverse of poseA, which carries from-view coordinates into the
    // reference view's frame.
    sc.truth = poseA.AffineInverse() * poseB;
    // 5 degrees about the from cloud's centre (in the reference frame), then 5 mm.
    Vector3 c;
    for (int i = 0; i < sc.from->GetPointCount(); ++i) c += sc.from->GetPointCoord(i);
    // The mean of the from points, moved by truth into the reference frame so that the rotation
    // below pivots there.
    c = sc.truth.TransformPoint(c / sc.from->GetPointCount());
    Matrix4x4 toC, fromC;
    toC.GenerateTranslation(c);
    fromC.GenerateTranslation(c * -1.0);
    // An angle of zero means pure translation. Each component of (1,1,-1) is scaled by 5/√3 ≈
    // 2.887, so the shift is exactly 5 mm long.
    const Matrix4x4 shift = AxisAngle(Vector3(0, 0, 1), 0, Vector3(1, 1, -1) * (5.0 / std::sqrt(3.0)));
    const Matrix4x4 turn = AxisAngle(Vector3(0.3, -1, 0.5), 5.0 * M_PI / 180, Vector3());
    // Right to left: apply truth, move the centroid to the origin, turn 5°, move it back, then
    // shift 5 mm. Turning about the centroid, not the origin, keeps the start error at 5° and 5 mm
    // without a lever-arm offset.
    sc.init = shift * toC * turn * fromC * sc.truth;
    PointCloudInfo info;
    FastCalculateDistanceTol(sc.ref.get(), info, 3, 200, sc.tol);
    std::fprintf(stderr, "scene: ref %d points, from %d points, tol %.4f mm\n",
                 sc.ref->GetPointCount(), sc.from->GetPointCount(), sc.tol);
    return sc;
  }();
  return s;
}

// Reports the rotation and translation error from PoseError. It also gives the RMS distance
// between each from point under the estimated pose and under the true one.
void ReportError(benchmark::State& state, const Matrix4x4& pose, const Scene& s) {
  double angle, trans;
  PoseError(pose, s.truth, angle, trans);
  double sum = 0;
  const int n = s.from->GetPointCount();
  for (int i = 0; i < n; ++i) {
    Vector3 p = s.from->GetPointCoord(i);
    sum += pose.TransformPoint(p).DistanceSquared(s.truth.TransformPoint(p));
  }
  state.counters["rot_err_deg"] = angle;
  state.counters["trans_err_mm"] = trans;
  state.counters["pose_rmse_mm"] = std::sqrt(sum / n);
}

void BM_ICPRegistrate_PointToPlane(benchmark::State& state) {
  const Scene& s = GetScene();
  RegistratePointCloud::ICPParm parm;
  parm.distanceTol = s.tol;
  // The argument, 5 or 30, is the distance multiple. The Open3D run uses the same multiple of tol
  // as its correspondence distance.
  parm.maxDistTolCount = static_cast<double>(state.range(0));
  parm.maxTryCount = kTryCount;
  Matrix4x4 result;
  double overlap = 0;
  for (auto _ : state) {
    // A fresh reference cache each time: the kd-tree build is part of the call, as in Open3D.
    int res = RegistratePointCloud::ICPRegistrate(s.ref.get(), nullptr, s.from.get(), nullptr,
                                                  &result, &s.init, &parm, &overlap);
    if (res != 0) state.SkipWithError("ICPRegistrate failed");
  }
  // The returned result is a correction on top of the start, so it is composed with init before
  // being compared with truth.
  ReportError(state, result * s.init, s);
  state.counters["overlap"] = overlap;
}
BENCHMARK(BM_ICPRegistrate_PointToPlane)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ICPRegistrate_PointToPlane_CachedTree(benchmark::State& state) {
  const Scene& s = GetScene();
  RegistratePointCloud::ICPParm parm;
  parm.distanceTol = s.tol;
  parm.maxDistTolCount = static_cast<double>(state.range(0));
  parm.maxTryCount = kTryCount;
  // Declared outside the loop, so only the first call builds the reference tree and every later
  // iteration reuses it.
  PointCloudInfo refInfo;  // what the frame pipeline does: one tree per reference
  Matrix4x4 result;
  for (auto _ : state) {
    RegistratePointCloud::ICPRegistrate(s.ref.get(), &refInfo, s.from.get(), nullptr, &result,
                                        &s.init, &parm, nullptr);
  }
  ReportError(state, result * s.init, s);
}
BENCHMARK(BM_ICPRegistrate_PointToPlane_CachedTree)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every from point as a sample (the caller's list): the same data Open3D uses.
void BM_ICPRegistrate_PointToPlane_AllPoints(benchmark::State& state) {
  const Scene& s = GetScene();
  // The indices 0..n-1 of the from cloud, passed as fromSampleIndex so that no subsampling
  // happens.
  std::vector<int> all(s.from->GetPointCount());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  RegistratePointCloud::ICPParm parm;
  parm.distanceTol = s.tol;
  parm.maxDistTolCount = static_cast<double>(state.range(0));
  parm.maxTryCount = kTryCount;
  parm.fromSampleIndex = &all;
  Matrix4x4 result;
  for (auto _ : state) {
    RegistratePointCloud::ICPRegistrate(s.ref.get(), nullptr, s.from.get(), nullptr, &result,
                                        &s.init, &parm, nullptr);
  }
  ReportError(state, result * s.init, s);
}
BENCHMARK(BM_ICPRegistrate_PointToPlane_AllPoints)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where one ICP call spends its time: the reference tree, the from-cloud sample, the iterations.
void BM_ICPStage_ReferenceTree(benchmark::State& state) {
  const Scene& s = GetScene();
  for (auto _ : state) {
    PointCloudInfo info;
    PointCloudPointList list(s.ref.get());
    // A fresh info object per iteration times just the kd-tree build over the reference cloud.
    info.InitNNQuery(&list, 3);
  }
}
BENCHMARK(BM_ICPStage_ReferenceTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ICPStage_Sample(benchmark::State& state) {
  const Scene& s = GetScene();
  std::vector<int> samples;
  for (auto _ : state) {
    // samples is reused across iterations, so only the sampling work is measured.
    FastGeometrySample(s.from.get(), 1024, samples, 200, 0.3, 9, true, SAMPLE_QUALITY_HIGH,
                       nullptr);
  }
}
BENCHMARK(BM_ICPStage_Sample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ICPStage_Minimise(benchmark::State& state) {
  const Scene& s = GetScene();
  // The tree and the sample are built before the loop, so only the iterations of the ICP call are
  // timed.
  PointCloudInfo info;
  PointCloudPointList list(s.ref.get());
  info.InitNNQuery(&list, 3);
  std::vector<int> samples;
  FastGeometrySample(s.from.get(), 1024, samples, 200, 0.3, 9, true, SAMPLE_QUALITY_HIGH,
                     nullptr);
  RegistratePointCloud::ICPParm parm;
  parm.distanceTol = s.tol;
  parm.maxTryCount = kTryCount;
  parm.fromSampleIndex = &samples;
  Matrix4x4 result;
  for (auto _ : state) {
    RegistratePointCloud::ICPRegistrate(s.ref.get(), &info, s.from.get(), nullptr, &result,
                                        &s.init, &parm, nullptr);
  }
  ReportError(state, result * s.init, s);
}
BENCHMARK(BM_ICPStage_Minimise)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
std::shared_ptr<open3d::geometry::PointCloud> ToOpen3D(const PointCloud& c) {
  auto out = std::make_shared<open3d::geometry::PointCloud>();
  out->points_.reserve(c.GetPointCount());
  out->normals_.reserve(c.GetPointCount());
  for (int i = 0; i < c.GetPointCount(); ++i) {
    Vector3 p = c.GetPointCoord(i), n = c.GetPointNormal(i);
    out->points_.emplace_back(p.x, p.y, p.z);
    out->normals_.emplace_back(n.x, n.y, n.z);
  }
  return out;
}

void BM_Open3D_RegistrationICP_PointToPlane(benchmark::State& state) {
  using namespace open3d::pipelines::registration;
  const Scene& s = GetScene();
  auto source = ToOpen3D(*s.from);
  auto target = ToOpen3D(*s.ref);
  const Eigen::Matrix4d init = ToEigen(s.init);
  RegistrationResult result;
  for (auto _ : state) {
    // The maximum correspondence distance is the argument times tol. Convergence stops on relative
    // fitness and RMSE changes of 1e-6, or after kIterationCap iterations.
    result = RegistrationICP(*source, *target, state.range(0) * s.tol, init,
                             TransformationEstimationPointToPlane(),
                             ICPConvergenceCriteria(1e-6, 1e-6, kIterationCap));
  }
  ReportError(state, FromEigen(result.transformation_), s);
  state.counters["fitness"] = result.fitness_;
}
BENCHMARK(BM_Open3D_RegistrationICP_PointToPlane)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

long PeakRssKb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  // ru_maxrss is the process's peak since it started and is never reset. Growth therefore shows
  // only when a run goes beyond every earlier peak.
  return u.ru_maxrss;
}

// Marker sets: n reference markers, the moving side sees all of them under a rigid motion.
void BM_AlignPointCloudByMark(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Seeded, spread over a 300 x 300 x 60 mm box.
  RirRand rng(n);
  // Centres each draw on zero and scales it by size, so the markers spread around the origin over
  // a box of 300 x 300 x 60 mm.
  auto uniform = [&rng](double size) { return size * (rng.GetRand() / 32767.0 - 0.5); };
  std::vector<Vector3> ref;
  for (int i = 0; i < n; ++i) ref.emplace_back(uniform(300), uniform(300), uniform(60));
  Matrix4x4 motion = AxisAngle(Vector3(0.2, 1, 0.4), 0.8, Vector3(10, 20, -30));
  Matrix4x4 inv = motion.AffineInverse();
  std::vector<Vector3> from;
  // The from markers are the reference markers moved by the inverse motion. The alignment should
  // therefore recover motion itself, which PoseError checks below.
  for (const Vector3& p : ref) from.push_back(inv.TransformPoint(p));
  Matrix4x4 result;
  double score = 0;
  const long rssBefore = PeakRssKb();
  for (auto _ : state) {
    int res = RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, ref, nullptr,
                                                          nullptr, from, 0.5, 0.5, 0.5, true,
                                                          &result, nullptr, &score);
    if (res != 0) state.SkipWithError("AlignPointCloudByMark failed");
  }
  // Working tables of one call: moving triples (6 bytes each), reference triples (6 bytes)
  // with their side vectors (24 bytes, copied into the kd-tree), distance tables.
  const double fromTriples = static_cast<double>(n) * (n - 1) * (n - 2);
  const double refTriples = static_cast<double>(n) * (n - 1) * (n - 2) / 6;
  state.counters["table_MB"] =
      (fromTriples * 6 + refTriples * (6 + 24 + 24) + 2.0 * n * n * 8) / 1e6;
  state.counters["peak_rss_growth_MB"] = (PeakRssKb() - rssBefore) / 1024.0;
  state.counters["score"] = score;
  double angle, trans;
  PoseError(result, motion, angle, trans);
  state.counters["rot_err_deg"] = angle;
}
// Marker counts of 10, 50 and 200. The triple tables grow with the cube of the count, so 200
// markers dominate the memory figures.
BENCHMARK(BM_AlignPointCloudByMark)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
