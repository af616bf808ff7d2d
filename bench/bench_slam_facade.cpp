// The scan layer's facade and frame preprocessing on simulated-scanner frames of the bumpy
// plate: grid ICP onto a fused reference, the merge of two halves, sampling, the per-frame
// preparation beside the same geometry calls back to back, and parameter layering. Open3D
// runs the matching steps on the same points where it has them.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchScan.h"
#include "geometry/cloud/ConsolidateGrid.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SampleGrid.h"
#include "geometry/foundation/GridBoundary.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMParams.h"
#include "scan/utils/ParamParser.h"

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/CorrespondenceChecker.h>
#include <open3d/pipelines/registration/Feature.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#include <open3d/utility/Logging.h>
#endif

using benchscan::AxisAngle;
using benchscan::PoseError;
using RIR::Matrix4x4;
using RIR::PointCloud;
using RIR::Vector3;

namespace {

// ---- Simulated frames -------------------------------------------------------------------

struct Sim {
  SIM::Scene scene;
  SIM::ScannerRig rig;
  std::unique_ptr<SIM::ScannerRenderer> renderer;
  SIM::CameraPath path;
  Sim() {
    SIM::SceneOptions opt;
    opt.markers = false;
    scene = SIM::MakeBumpsOnTurntableScene(opt);
    renderer = std::make_unique<SIM::ScannerRenderer>(scene, rig);
    SIM::NoiseModel noise;
    noise.enabled = true;
    renderer->SetNoise(noise);
    SIM::OrbitParams op;
    op.target = Eigen::Vector3d(0, 0, 15);
    op.distance = 260;
    op.elevationDeg = 50;
    op.degreesPerFrame = 10;
    op.frames = 36;
    path = SIM::MakeOrbit(op);
  }
  SIM::FrameSet Render(int i) {
    SIM::FrameSet f;
    SIM::RenderOptions ro;
    ro.infrared = false;
    ro.color = false;
    renderer->Render(path.At(i), i, f, ro);
    return f;
  }
  Matrix4x4 Pose(int i) const { return SIM::ToMatrix4x4(path.At(i)); }
};

Sim& GetSim() {
  static Sim sim;
  return sim;
}

// A depth frame as the frame converter gives it: a grid cloud at the pixel step, camera
// coordinates, no normals. depthScale: millimetres per depth unit.
std::unique_ptr<PointCloud> GridFrame(const SIM::FrameSet& f, const SIM::Intrinsics& k,
                                      double depthScale, int step) {
  const int w = f.depthWidth / step, h = f.depthHeight / step;
  auto cloud = std::make_unique<PointCloud>(false, false, true);
  cloud->InitGrid(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int u = x * step, v = y * step;
      const uint16_t d = f.depth[static_cast<size_t>(v) * f.depthWidth + u];
      if (d == 0) continue;
      const double z = d * depthScale;
      cloud->SetGridCoord(x, y, Vector3((u - k.cx) * z / k.fx, (v - k.cy) * z / k.fy, z));
    }
  return cloud;
}

std::unique_ptr<PointCloud> SimGridFrame(int index, int step) {
  Sim& sim = GetSim();
  return GridFrame(sim.Render(index), sim.rig.depth, sim.rig.depthUnit, step);
}

// Frames 0, 2, 4, ... in world coordinates with camera-facing normals, every `stride`-th
// point, until `count` points.
std::unique_ptr<PointCloud> FusedReference(int count, int frames) {
  Sim& sim = GetSim();
  auto out = std::make_unique<PointCloud>(true, false, false);
  std::vector<std::unique_ptr<PointCloud>> clouds;
  int total = 0;
  for (int i = 0; i < frames; ++i) {
    clouds.push_back(benchscan::DepthToCloud(sim.Render(2 * i), sim.rig));
    const Matrix4x4 pose = sim.Pose(2 * i);
    QN::RIRWrapper::TransformPointCloud(clouds.back().get(), &pose);
    total += clouds.back()->GetPointCount();
  }
  const double stride = std::max(1.0, static_cast<double>(total) / count);
  double next = 0;
  int seen = 0;
  out->ReservePoint(count);
  for (const auto& c : clouds)
    for (int i = 0; i < c->GetPointCount() && out->GetPointCount() < count; ++i, ++seen) {
      if (seen < next) continue;
      next += stride;
      out->InsertPoint(c->GetPointCoord(i), c->GetPointNormal(i));
    }
  return out;
}

// ---- ICPGridFast -------------------------------------------------------------------------

struct IcpScene {
  std::unique_ptr<PointCloud> reference, grid;
  RIR::PointCloudInfo referenceInfo;
  Matrix4x4 truth, start;
};

IcpScene& GetIcpScene() {
  static IcpScene* s = [] {
    auto* sc = new IcpScene;
    sc->reference = FusedReference(200000, 3);
    sc->grid = SimGridFrame(1, 2);  // 320 x 200, between reference frames 0 and 2
    QN::RIRWrapper::CalcPointCloudNormal(sc->grid.get(), nullptr, true, true);
    sc->truth = GetSim().Pose(1);
    // 3 degrees about the frame's centre, then 5 mm.
    Vector3 c;
    for (int i = 0; i < sc->grid->GetPointCount(); ++i) c += sc->grid->GetPointCoord(i);
    c = sc->truth.TransformPoint(c / sc->grid->GetPointCount());
    Matrix4x4 toC, fromC;
    toC.GenerateTranslation(c);
    fromC.GenerateTranslation(c * -1.0);
    const Matrix4x4 shift =
        AxisAngle(Vector3(0, 0, 1), 0, Vector3(1, -1, 1) * (5.0 / std::sqrt(3.0)));
    const Matrix4x4 turn = AxisAngle(Vector3(0.4, 1, -0.3), 3.0 * M_PI / 180, Vector3());
    sc->start = shift * toC * turn * fromC * sc->truth;
    std::fprintf(stderr, "icp: reference %d points, grid %d points\n",
                 sc->reference->GetPointCount(), sc->grid->GetPointCount());
    return sc;
  }();
  return *s;
}

void BM_ICPGridFast(benchmark::State& state) {
  IcpScene& s = GetIcpScene();
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  Matrix4x4 result;
  // The engine keeps the reference's cache: build it once before the clock.
  QN::RIRWrapper::ICPGridFast(s.reference.get(), &s.referenceInfo, s.grid.get(), nullptr, &s.start,
                              &result);
  for (auto _ : state) {
    if (!QN::RIRWrapper::ICPGridFast(s.reference.get(), &s.referenceInfo, s.grid.get(), nullptr,
                                     &s.start, &result)) {
      state.SkipWithError("ICPGridFast failed");
    }
  }
  double deg = 0, mm = 0;
  PoseError(result * s.start, s.truth, deg, mm);
  state.counters["rot_err_deg"] = deg;
  state.counters["trans_err_mm"] = mm;
  PoseError(s.start, s.truth, deg, mm);
  state.counters["start_err_deg"] = deg;
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_ICPGridFast)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
std::shared_ptr<open3d::geometry::PointCloud> ToOpen3D(const PointCloud& c,
                                                       const std::vector<int>* ids = nullptr) {
  auto out = std::make_shared<open3d::geometry::PointCloud>();
  const int n = ids ? static_cast<int>(ids->size()) : c.GetPointCount();
  for (int k = 0; k < n; ++k) {
    const int i = ids ? (*ids)[k] : k;
    const Vector3 p = c.GetPointCoord(i);
    out->points_.emplace_back(p.x, p.y, p.z);
    if (c.HasNormal()) {
      const Vector3 q = c.GetPointNormal(i);
      out->normals_.emplace_back(q.x, q.y, q.z);
    }
  }
  return out;
}

// The same sample count (the grid's geometric sample), distance bound (5 x the grid spacing)
// and iteration cap (2 tries x 15).
void BM_Open3D_ICPPointToPlane(benchmark::State& state) {
  using namespace open3d::pipelines::registration;
  IcpScene& s = GetIcpScene();
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  const int n = s.grid->GetPointCount();
  std::vector<std::pair<int, int>> cells;
  RIR::SampleGrid::GeometrySample(s.grid.get(), QN::RIRWrapper::ICPGridSampleCount(n), 0.1, &cells,
                                  nullptr);
  std::vector<int> ids;
  for (const auto& c : cells) ids.push_back(s.grid->GetGridPointId(c.first, c.second));
  double density = 0;
  RIR::CalculateGridDensity(s.grid.get(), density);
  auto source = ToOpen3D(*s.grid, &ids);
  auto target = ToOpen3D(*s.reference);
  RegistrationResult result;
  for (auto _ : state) {
    result = RegistrationICP(*source, *target, 5 * density, benchscan::ToEigen(s.start),
                             TransformationEstimationPointToPlane(),
                             ICPConvergenceCriteria(1e-6, 1e-6, 30));
  }
  double deg = 0, mm = 0;
  PoseError(benchscan::FromEigen(result.transformation_), s.truth, deg, mm);
  state.counters["rot_err_deg"] = deg;
  state.counters["trans_err_mm"] = mm;
  state.counters["samples"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_Open3D_ICPPointToPlane)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Merge2PointCloud ---------------------------------------------------------------------

struct MergeScene {
  std::unique_ptr<PointCloud> a, b;  // b in the truth frame (world)
  std::unique_ptr<PointCloud> truthCloud;
  RIR::PointCloudInfo truthInfo;
  std::vector<Matrix4x4> moves;  // b is moved by these; the merge must undo them
};

// How far the points sit from the true surface: the 99th percentile of the distance to the
// nearest truth point (a merge that lands b off by 0.5 deg or 1 mm shows here as > 1 mm at the
// far edge of the 100 mm object).
double Offset99(const PointCloud& cloud, MergeScene& s) {
  RIR::PointCloudPointList truthList(s.truthCloud.get());
  if (s.truthInfo.GetNNQuery() == nullptr) s.truthInfo.InitNNQuery(&truthList, 1);
  std::vector<double> queries;
  for (int i = 0; i < cloud.GetPointCount(); i += 7) {
    const Vector3 p = cloud.GetPointCoord(i);
    queries.insert(queries.end(), {p[0], p[1], p[2]});
  }
  const int count = static_cast<int>(queries.size() / 3);
  std::vector<int> ids(count);
  std::vector<double> d(count);
  s.truthInfo.GetNNQuery()->FindKNN(queries.data(), count, 1, ids.data(), d.data());
  for (double& v : d) v = std::sqrt(v);
  std::sort(d.begin(), d.end());
  return d.empty() ? 1e9 : d[d.size() * 99 / 100];
}

MergeScene& GetMergeScene() {
  static MergeScene* s = [] {
    auto* sc = new MergeScene;
    // The plate and its bumps only: the turntable's flat disc around it would let a half
    // slide anywhere on it.
    auto fused = FusedReference(4000000, 8);
    auto whole = std::make_unique<PointCloud>(true, false, false);
    for (int i = 0; i < fused->GetPointCount(); ++i)
      if (fused->GetPointCoord(i)[2] > 2.0)
        whole->InsertPoint(fused->GetPointCoord(i), fused->GetPointNormal(i));
    sc->a = std::make_unique<PointCloud>(true, false, false);
    sc->b = std::make_unique<PointCloud>(true, false, false);
    std::vector<int> ia, ib;
    for (int i = 0; i < whole->GetPointCount(); ++i) {
      const double x = whole->GetPointCoord(i)[0];
      if (x < 15) ia.push_back(i);
      if (x > -15) ib.push_back(i);
    }
    auto take = [&](const std::vector<int>& ids, PointCloud* out) {
      const double stride = std::max(1.0, ids.size() / 50000.0);
      for (double k = 0; k < ids.size() && out->GetPointCount() < 50000; k += stride) {
        const int i = ids[static_cast<size_t>(k)];
        out->InsertPoint(whole->GetPointCoord(i), whole->GetPointNormal(i));
      }
    };
    take(ia, sc->a.get());
    take(ib, sc->b.get());
    sc->truthCloud = std::move(whole);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 20; ++k) {
      const Vector3 axis(u(rng), u(rng), u(rng));
      sc->moves.push_back(
          AxisAngle(axis, M_PI * std::abs(u(rng)), Vector3(u(rng), u(rng), u(rng)) * 40.0));
    }
    std::fprintf(stderr, "merge: halves of %d and %d points\n", sc->a->GetPointCount(),
                 sc->b->GetPointCount());
    return sc;
  }();
  return *s;
}

// Runs every start pose through `merge` (b moved by the pose; returns the merged cloud or
// null), timing only the merge, and reports the success rate (99 % of the points within
// 1 mm of the truth), the time per merge and the mean offset.
template <typename Merge>
void RunMergeTrials(benchmark::State& state, MergeScene& s, Merge merge) {
  int success = 0, runs = 0;
  double offsetSum = 0;
  for (auto _ : state) {
    for (const Matrix4x4& move : s.moves) {
      state.PauseTiming();
      std::unique_ptr<PointCloud> b(s.b->GetCopy(true, false, false));
      QN::RIRWrapper::TransformPointCloud(b.get(), &move);
      state.ResumeTiming();
      std::unique_ptr<PointCloud> merged = merge(b.get());
      state.PauseTiming();
      const double off = merged ? Offset99(*merged, s) : 1e9;
      success += off <= 1.0;
      offsetSum += std::min(off, 100.0);
      ++runs;
      state.ResumeTiming();
    }
  }
  state.counters["success_rate"] = static_cast<double>(success) / runs;
  state.counters["ms_per_merge"] =
      benchmark::Counter(runs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["offset99_mm_mean"] = offsetSum / runs;
}

void BM_Merge2PointCloud(benchmark::State& state) {
  MergeScene& s = GetMergeScene();
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  RunMergeTrials(state, s, [&](PointCloud* b) {
    auto merged = std::make_unique<PointCloud>();
    if (!QN::RIRWrapper::Merge2PointCloud(s.a.get(), b, merged.get())) merged.reset();
    return merged;
  });
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_Merge2PointCloud)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
// FPFH on a 2 mm voxel copy, RANSAC on feature matches, then point-to-plane ICP on the full
// halves; the two clouds summed as they are (no fusion) for the same offset measure.
void BM_Open3D_FPFH_RANSAC_ICP(benchmark::State& state) {
  using namespace open3d::pipelines::registration;
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  MergeScene& s = GetMergeScene();
  auto a = ToOpen3D(*s.a);
  const double voxel = 2.0;
  const CorrespondenceCheckerBasedOnEdgeLength edgeCheck(0.9);
  const CorrespondenceCheckerBasedOnDistance distanceCheck(voxel * 1.5);
  const std::vector<std::reference_wrapper<const CorrespondenceChecker>> checkers = {edgeCheck,
                                                                                     distanceCheck};
  RunMergeTrials(state, s, [&](PointCloud* bc) {
    auto b = ToOpen3D(*bc);
    auto aDown = a->VoxelDownSample(voxel);
    auto bDown = b->VoxelDownSample(voxel);
    const open3d::geometry::KDTreeSearchParamHybrid featureParam(voxel * 5, 100);
    auto fa = ComputeFPFHFeature(*aDown, featureParam);
    auto fb = ComputeFPFHFeature(*bDown, featureParam);
    auto coarse = RegistrationRANSACBasedOnFeatureMatching(
        *bDown, *aDown, *fb, *fa, true, voxel * 1.5, TransformationEstimationPointToPoint(false), 3,
        checkers, RANSACConvergenceCriteria(100000, 0.999));
    auto fine = RegistrationICP(*b, *a, voxel, coarse.transformation_,
                                TransformationEstimationPointToPlane(),
                                ICPConvergenceCriteria(1e-6, 1e-6, 30));
    // The two halves side by side under the found pose (no fusion).
    const Matrix4x4 pose = benchscan::FromEigen(fine.transformation_);
    auto merged = std::make_unique<PointCloud>(false, false, false);
    for (int i = 0; i < s.a->GetPointCount(); ++i) merged->InsertPoint(s.a->GetPointCoord(i));
    for (int i = 0; i < bc->GetPointCount(); ++i)
      merged->InsertPoint(pose.TransformPoint(bc->GetPointCoord(i)));
    return merged;
  });
}
BENCHMARK(BM_Open3D_FPFH_RANSAC_ICP)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- SamplePointCloud --------------------------------------------------------------------

void BM_SamplePointCloud(benchmark::State& state) {
  static std::unique_ptr<PointCloud> cloud = FusedReference(300000, 4);
  const int mode = static_cast<int>(state.range(0));
  const unsigned target = static_cast<unsigned>(state.range(1));
  RIR::SetThreadCount(2);
  int kept = 0;
  for (auto _ : state) {
    PointCloud dst;
    if (!QN::RIRWrapper::SamplePointCloud(target, mode, cloud.get(), &dst, nullptr, nullptr)) {
      state.SkipWithError("SamplePointCloud failed");
    }
    kept = dst.GetPointCount();
  }
  state.counters["kept"] = kept;
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_SamplePointCloud)
    ->ArgsProduct({{0, 1, 2}, {75000, 150000}})
    ->ArgNames({"mode", "target"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- PreProcDepthData ---------------------------------------------------------------------

enum FrameCase { k640Step2TextC, k640Step1TextC, k320TextA, kGlobal10000 };

QN::RegDepthParams ParamsOf(FrameCase c) {
  QN::ParamParser parser;
  const bool small = c == k320TextA;
  QN::SLAMParams::loadParamParser(
      QN::SLAMConfig::getConfig(QN::ALIGN_MARK, small ? 320 : 640, small ? 200 : 400), parser);
  QN::SLAMParamValues values;
  QN::RegDepthParams params;
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  QN::SLAMParams::loadParam(parser, values, params, false);
  std::fclose(stdout);
  stdout = saved;
  params.baseDensity = 0.5;
  return params;
}

// The frame of a case: 640 x 400 rendered, taken at pixel step 2 (320 x 200) or 1; the
// 320 x 200 case is a 320 x 200 sensor, here the 640 x 400 render at step 2.
std::unique_ptr<PointCloud> FrameOf(FrameCase c) {
  static std::unique_ptr<PointCloud> step1 = SimGridFrame(3, 1);
  static std::unique_ptr<PointCloud> step2 = SimGridFrame(3, 2);
  const PointCloud& f = c == k640Step1TextC ? *step1 : *step2;
  return std::unique_ptr<PointCloud>(f.GetCopy(false, false, true));
}

// Runs `step` on a fresh copy of the case's frame per iteration (made and freed off the
// clock) with the given worker count; returns the last processed frame.
template <typename Step>
std::unique_ptr<PointCloud> RunOnFreshFrames(benchmark::State& state, FrameCase c, int threads,
                                             Step step) {
  RIR::SetThreadCount(threads);
  std::unique_ptr<PointCloud> frame;
  for (auto _ : state) {
    state.PauseTiming();
    frame.reset();
    frame = FrameOf(c);
    state.ResumeTiming();
    step(frame.get());
  }
  RIR::SetThreadCount(0);
  return frame;
}

void BM_PreProcDepthData(benchmark::State& state) {
  const FrameCase c = static_cast<FrameCase>(state.range(0));
  const QN::RegDepthParams params = ParamsOf(c);
  std::vector<int> samples;
  double planeRatio = 0;
  auto last = RunOnFreshFrames(state, c, static_cast<int>(state.range(1)), [&](PointCloud* f) {
    if (!QN::DepthPreprocess::PreProcDepthData(0, f, &samples, &planeRatio, params,
                                               c == kGlobal10000)) {
      state.SkipWithError("PreProcDepthData failed");
    }
  });
  state.counters["points_out"] = last ? last->GetPointCount() : 0;
  state.counters["samples"] = static_cast<double>(samples.size());
}

// The peer: the same geometry calls back to back, without the facade's checks and logs.
void BM_PreProcPeerChain(benchmark::State& state) {
  const FrameCase c = static_cast<FrameCase>(state.range(0));
  const QN::RegDepthParams p = ParamsOf(c);
  const bool global = c == kGlobal10000;
  std::vector<int> boundary, samples, keep;
  std::vector<double> isolation;
  std::vector<std::pair<int, int>> cells;
  RunOnFreshFrames(state, c, static_cast<int>(state.range(1)), [&](PointCloud* f) {
    const int width = global ? p.globalDeleteBoundarySize : p.deleteBoundarySize;
    if (width > 0) {
      RIR::DetectGridBoundary(f, width, boundary);
      RIR::DeletePointCloudElements(f, boundary, nullptr);
    }
    RIR::PointCloudNormal::ComputeGridNormal(f);
    f->FlipNormal();
    const double rate = global ? p.globalIsolationRate : p.isolationRate;
    if (rate > 0.001) {
      RIR::ConsolidateGrid::CalculateGridIsolation(f, &isolation, 90 * M_PI / 180);
      std::vector<int> del;
      for (int i = 0; i < static_cast<int>(isolation.size()); ++i)
        if (isolation[i] < rate) del.push_back(i);
      RIR::DeletePointCloudElements(f, del, nullptr);
    }
    const int np = global ? p.globalNormalSmoothCount : p.normalSmoothCount;
    const int ns = global ? p.globalNormalSmoothRadius : p.normalSmoothRadius;
    if (np > 0 && ns > 0) RIR::PointCloudNormal::SmoothGridNormal(f, ns, np);
    const int n = f->GetPointCount();
    if (!global) {
      const int count = std::min(n, std::max(1024, n / p.preSampling));
      double planeRatio = 0;
      RIR::SampleGrid::GeometrySample(f, count, 0.1, &cells, &planeRatio);
    } else if (n > p.maxPointCount) {
      RIR::SampleGrid::UniformSample(f, p.maxPointCount, &cells);
      keep.clear();
      for (const auto& cell : cells) keep.push_back(f->GetGridPointId(cell.first, cell.second));
      RIR::KeepPointCloudElements(f, keep, nullptr);
    }
    benchmark::DoNotOptimize(cells.data());
  });
}

#define PREPROC_ARGS                                                               \
  ArgsProduct({{k640Step2TextC, k640Step1TextC, k320TextA, kGlobal10000}, {1, 2}}) \
      ->ArgNames({"case", "threads"})                                              \
      ->Unit(benchmark::kMillisecond)                                              \
      ->UseRealTime()
BENCHMARK(BM_PreProcDepthData)->PREPROC_ARGS;
BENCHMARK(BM_PreProcPeerChain)->PREPROC_ARGS;

// A real room frame (PrimeSense-class, 640 x 480, depth in mm), range clip widened to it.
void BM_PreProcDepthData_RealFrame(benchmark::State& state) {
  SIM::ReplaySource source;
  SIM::FrameSet f;
  if (!source.Open(std::string(ORVANE_TESTDATA) + "/rgbd-primesense") || !source.GetFrame(0, f)) {
    state.SkipWithError("no replay frame");
    return;
  }
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  const auto base = GridFrame(f, source.Rig().depth, source.Rig().depthUnit, 1);
  QN::RegDepthParams params = ParamsOf(k640Step1TextC);
  params.needClip = true;
  params.nearZ = 100;
  params.farZ = 6000;
  params.radius = 6000;
  params.baseDensity = 3.0;
  std::vector<int> samples;
  double planeRatio = 0;
  std::unique_ptr<PointCloud> frame;
  for (auto _ : state) {
    state.PauseTiming();
    frame.reset(base->GetCopy(false, false, true));
    state.ResumeTiming();
    if (!QN::DepthPreprocess::PreProcDepthData(0, frame.get(), &samples, &planeRatio, params,
                                               false)) {
      state.SkipWithError("PreProcDepthData failed");
    }
  }
  state.counters["points_in"] = base->GetPointCount();
  state.counters["points_out"] = frame ? frame->GetPointCount() : 0;
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_PreProcDepthData_RealFrame)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Normals and outliers beside Open3D ------------------------------------------------------

// Ours: grid normals turned to the camera and isolated patches removed, on the 640 x 400 frame.
void BM_NormalsAndOutliers(benchmark::State& state) {
  QN::RegDepthParams p;
  p.isolationRate = 0.05;
  p.maxPointCount = 0;
  p.normalSmoothCount = 0;
  auto last =
      RunOnFreshFrames(state, k640Step1TextC, static_cast<int>(state.range(0)), [&](PointCloud* f) {
        QN::DepthPreprocess::PreProcDepthData(0, f, nullptr, nullptr, p, false);
      });
  state.counters["points_out"] = last->GetPointCount();
}
BENCHMARK(BM_NormalsAndOutliers)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
void BM_Open3D_NormalsAndOutliers(benchmark::State& state) {
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  const auto frame = FrameOf(k640Step1TextC);
  double density = 0;
  RIR::CalculateGridDensity(frame.get(), density);
  const auto points = ToOpen3D(*frame);
  size_t out = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cloud = std::make_shared<open3d::geometry::PointCloud>(*points);
    state.ResumeTiming();
    cloud->EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(16));
    cloud->OrientNormalsTowardsCameraLocation(Eigen::Vector3d::Zero());
    auto kept = std::get<0>(cloud->RemoveRadiusOutliers(8, 3 * density));
    out = kept->points_.size();
  }
  state.counters["points_out"] = static_cast<double>(out);
}
BENCHMARK(BM_Open3D_NormalsAndOutliers)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Parameter layering -------------------------------------------------------------------

void BM_LayerAndLoadParams(benchmark::State& state) {
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    QN::ParamParser parser;
    QN::SLAMParams::LayerParams(QN::ALIGN_MARK, QN::TARGET_FACE, 640, 400, "/nonexistent/", parser);
    QN::SLAMParamValues values;
    QN::RegDepthParams params;
    QN::SLAMParams::loadParam(parser, values, params, false);
    benchmark::DoNotOptimize(values.mMinPointCount);
  }
  std::fclose(stdout);
  stdout = saved;
}
BENCHMARK(BM_LayerAndLoadParams)->Unit(benchmark::kMicrosecond);

}  // namespace

// Freed frames go back to the heap and are reused, as in the engine's frame loop: without this
// glibc hands large blocks back to the kernel, and each new frame's first touches (page faults,
// expensive on this virtual machine) land in whichever step allocates first, so the figures
// moved by several times with the order the benchmarks ran in.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
