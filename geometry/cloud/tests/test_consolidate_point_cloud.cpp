/*
 * Tests ConsolidatePointCloud's SmoothGeometry in its plane-projection and bilateral modes,
 * CalculateIsolation, DetectOverlap, the combined SmoothPointCloudGeometry and the dump-once
 * switch. Inputs are MakePatch grids with hashed z noise, so building a patch twice gives
 * identical clouds that serve as references. Optional inputs (listed ids, per-point weights,
 * worker counts, a worker that throws mid-pass) are checked against plain runs; invalid inputs are
 * checked by the -2 return, the exact log line and, for isolation and overlap, an untouched
 * output.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "geometry/cloud/ConsolidatePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/ThreadCountScope.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

using CP = ConsolidatePointCloud;

using ThreadCountGuard = testsupport::ThreadCountScope;

// The index is multiplied with unsigned wraparound, and the bits above the lowest 8, taken modulo
// 1000, give a value in [-0.5, 0.499].
double Noise(int i) {
  const unsigned h = static_cast<unsigned>(i) * 2654435761u;
  return ((h >> 8) % 1000) / 1000.0 - 0.5;
}

// An nx x ny patch of spacing s at height z, normals (0, 0, 1), z noise of the given size.
std::unique_ptr<PointCloud> MakePatch(int nx, int ny, double s, double z, double noise,
                                      double x0 = 0) {
  auto cloud = std::make_unique<PointCloud>(true, false, false);
  for (int y = 0; y < ny; ++y) {
    for (int x = 0; x < nx; ++x) {
      // The index before insertion, so the noise depends only on the point's place in the patch
      // and equal arguments give equal clouds.
      const int i = cloud->GetPointCount();
      // x0 shifts the whole patch along x, which puts a second patch far from the first.
      cloud->InsertPoint(Vector3(x0 + x * s, y * s, z + noise * Noise(i)), Vector3(0, 0, 1));
    }
  }
  return cloud;
}

void Append(PointCloud* to, const PointCloud& from) {
  for (int i = 0; i < from.GetPointCount(); ++i) {
    to->InsertPoint(from.GetPointCoord(i), from.GetPointNormal(i));
  }
}

std::vector<Vector3> Coords(const IPointCloud& c) {
  std::vector<Vector3> v;
  for (int i = 0; i < c.GetPointCount(); ++i) v.push_back(c.GetPointCoord(i));
  return v;
}

double ZSpread(const IPointCloud& c) {
  double s = 0;
  // Root mean square of z about 0, not about the mean, which fits patches centred on z = 0.
  for (int i = 0; i < c.GetPointCount(); ++i) s += c.GetPointCoord(i).z * c.GetPointCoord(i).z;
  return std::sqrt(s / c.GetPointCount());
}

bool SameVec(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

TEST(ConsolidateSmooth, TinyCloudIsLeftAloneBeforeTheWeightCheck) {
  PointCloud cloud(true, false, false);
  cloud.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  cloud.InsertPoint(Vector3(1, 0, 1), Vector3(0, 0, 1));
  std::vector<double> wrongSize(7, 1.0);
  // Arguments: neighbour count 3, 2 iterations, all points, bilateral, weights. With 2 points the
  // call returns 0 without moving anything, even though 7 weights for 2 points is the kind of
  // mismatch InvalidInput rejects with -2.
  EXPECT_EQ(CP::SmoothGeometry(&cloud, nullptr, 3, 2, nullptr, CP::SMOOTH_BILATERAL, &wrongSize), 0);
  EXPECT_TRUE(SameVec(cloud.GetPointCoord(1), Vector3(1, 0, 1)));
}

TEST(ConsolidateSmooth, PlanarPointsStay) {
  for (auto quality : {CP::SMOOTH_PLANE_PROJECT, CP::SMOOTH_BILATERAL}) {
    // Zero noise puts every point on the plane z = 2, so neither mode may move any point by more
    // than 1e-9.
    auto cloud = MakePatch(12, 10, 0.5, 2.0, 0.0);
    const auto before = Coords(*cloud);
    ASSERT_EQ(CP::SmoothGeometry(cloud.get(), nullptr, 9, 3, nullptr, quality, nullptr), 0);
    for (int i = 0; i < cloud->GetPointCount(); ++i) {
      EXPECT_NEAR(cloud->GetPointCoord(i).Distance(before[i]), 0.0, 1e-9) << i;
    }
  }
}

TEST(ConsolidateSmooth, NoisyPlaneGetsFlatter) {
  for (auto quality : {CP::SMOOTH_PLANE_PROJECT, CP::SMOOTH_BILATERAL}) {
    auto cloud = MakePatch(20, 20, 1.0, 0.0, 0.3);
    const double spread = ZSpread(*cloud);
    ASSERT_EQ(CP::SmoothGeometry(cloud.get(), nullptr, 16, 3, nullptr, quality, nullptr), 0);
    // Noise 0.3 gives z within plus or minus 0.15; three iterations must bring the spread below 60
    // percent of its start.
    EXPECT_LT(ZSpread(*cloud), 0.6 * spread);
  }
}

TEST(ConsolidateSmooth, OnlyListedPointsMoveAndWeightsScaleTheStep) {
  auto full = MakePatch(15, 15, 1.0, 0.0, 0.3);
  auto listed = MakePatch(15, 15, 1.0, 0.0, 0.3);
  auto weighted = MakePatch(15, 15, 1.0, 0.0, 0.3);
  const auto before = Coords(*full);
  const int n = full->GetPointCount();
  // One full pass is the reference: listed points must land where they land here.
  ASSERT_EQ(CP::SmoothGeometry(full.get(), nullptr, 9, 1, nullptr, CP::SMOOTH_BILATERAL, nullptr), 0);

  const std::vector<int> ids = {3, 40, 112, 200};
  ASSERT_EQ(CP::SmoothGeometry(listed.get(), nullptr, 9, 1, &ids, CP::SMOOTH_BILATERAL, nullptr), 0);
  for (int i = 0; i < n; ++i) {
    const bool isListed = std::find(ids.begin(), ids.end(), i) != ids.end();
    if (isListed) {
      // A listed point matches its place in the full run although its neighbours stayed put here,
      // so each step uses positions from the start of the pass.
      EXPECT_NEAR(listed->GetPointCoord(i).Distance(full->GetPointCoord(i)), 0.0, 1e-6);
      // The listed points must actually move, so the match above is not trivial.
      EXPECT_FALSE(SameVec(listed->GetPointCoord(i), before[i]));
    } else {
      EXPECT_TRUE(SameVec(listed->GetPointCoord(i), before[i])) << i;
    }
  }

  // Weight 0 keeps a point, 0.5 moves it half way.
  std::vector<double> weights(n);
  for (int i = 0; i < n; ++i) weights[i] = i % 2 ? 0.5 : 0.0;
  ASSERT_EQ(CP::SmoothGeometry(weighted.get(), nullptr, 9, 1, nullptr, CP::SMOOTH_BILATERAL, &weights), 0);
  for (int i = 0; i < n; ++i) {
    const Vector3 step = full->GetPointCoord(i) - before[i];
    // Example: a full-run step of (0, 0, 0.1) with weight 0.5 expects before + (0, 0, 0.05).
    const Vector3 expected = before[i] + step * weights[i];
    EXPECT_NEAR(weighted->GetPointCoord(i).Distance(expected), 0.0, 1e-5) << i;
    if (weights[i] == 0) {
      // Weight 0 must keep the point bit for bit, not merely within 1e-5.
      EXPECT_TRUE(SameVec(weighted->GetPointCoord(i), before[i]));
    }
  }
}

TEST(ConsolidateSmooth, ResultDoesNotDependOnWorkerCount) {
  std::vector<std::vector<Vector3>> results;
  for (int threads : {1, 4}) {
    ThreadCountGuard guard(threads);
    // The patch is rebuilt in each iteration so both worker counts start from the same
    // coordinates.
    auto cloud = MakePatch(25, 20, 1.0, 0.0, 0.4);
    PointCloudInfo info;
    ASSERT_EQ(CP::SmoothGeometry(cloud.get(), &info, 12, 3, nullptr, CP::SMOOTH_BILATERAL, nullptr), 0);
    results.push_back(Coords(*cloud));
  }
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_TRUE(SameVec(results[0][i], results[1][i])) << i;
  }
}

TEST(ConsolidateSmooth, ZeroSpacingLeavesPointsInPlace) {
  // Over half of the points coincide, so the lower-median spacing is 0.
  PointCloud cloud(true, false, false);
  for (int i = 0; i < 12; ++i) cloud.InsertPoint(Vector3(1, 1, 1), Vector3(0, 0, 1));
  for (int i = 0; i < 6; ++i) cloud.InsertPoint(Vector3(i, 0.3 * i * i, 0.1 * i), Vector3(0, 0, 1));
  const auto before = Coords(cloud);
  // Four neighbours, two iterations; every point must stay finite and exactly in place.
  ASSERT_EQ(CP::SmoothGeometry(&cloud, nullptr, 4, 2, nullptr, CP::SMOOTH_BILATERAL, nullptr), 0);
  for (int i = 0; i < cloud.GetPointCount(); ++i) {
    EXPECT_TRUE(std::isfinite(cloud.GetPointCoord(i).x));
    EXPECT_TRUE(SameVec(cloud.GetPointCoord(i), before[i])) << i;
  }
}

namespace {

// After its first write-back (end of the first pass), reading point `mTrap` from a worker
// thread throws, so one task of the second pass stops part-way.
class TrapCloud : public PointCloud {
 public:
  // Records the constructing thread as the main one, so reads made by the test itself never throw.
  TrapCloud(int trap) : PointCloud(true, false, false), mTrap(trap), mMain(std::this_thread::get_id()) {}
  Vector3 GetPointCoord(int id) const override {
    // All three conditions must hold, so every main-thread read and every read before arming run
    // normally.
    if (mArmed && id == mTrap && std::this_thread::get_id() != mMain) {
      throw std::out_of_range("trap");
    }
    return PointCloud::GetPointCoord(id);
  }
  void SetPointCoord(int id, const Vector3& p) override {
    // The point is written before arming, so the last point's own write completes before reads
    // start failing.
    PointCloud::SetPointCoord(id, p);
    if (id + 1 == GetPointCount()) mArmed = true;
  }

 private:
  int mTrap;
  std::thread::id mMain;
  // Atomic because it is set in SetPointCoord and read by worker threads in GetPointCoord.
  std::atomic<bool> mArmed{false};
};

}  // namespace

TEST(ConsolidateSmooth, StoppedTaskFailsThePassWithoutCorruptingPoints) {
  ThreadCountGuard guard(3);
  auto source = MakePatch(12, 12, 1.0, 0.0, 0.3);
  const int n = source->GetPointCount();
  // References: the positions after one and after two passes.
  auto pass1 = MakePatch(12, 12, 1.0, 0.0, 0.3);
  auto pass2 = MakePatch(12, 12, 1.0, 0.0, 0.3);
  // One iteration gives the pass-1 reference; two iterations on an identical copy give pass 2.
  ASSERT_EQ(CP::SmoothGeometry(pass1.get(), nullptr, 9, 1, nullptr, CP::SMOOTH_PLANE_PROJECT, nullptr), 0);
  ASSERT_EQ(CP::SmoothGeometry(pass2.get(), nullptr, 9, 2, nullptr, CP::SMOOTH_PLANE_PROJECT, nullptr), 0);

  // The trap sits on point n / 2 = 72 of the 144.
  TrapCloud cloud(n / 2);
  Append(&cloud, *source);
  LogCapture log;
  // -3 marks the failed pass, distinct from the -2 of invalid input.
  EXPECT_EQ(CP::SmoothGeometry(&cloud, nullptr, 9, 2, nullptr, CP::SMOOTH_PLANE_PROJECT, nullptr), -3);
  EXPECT_NE(log.Text().find("ConsolidatePointCloud::SmoothGeometry: PlaneProjectMT failed"),
            std::string::npos);
  int keptPass1 = 0;
  for (int i = 0; i < n; ++i) {
    // The qualified call skips the override, so this read can never hit the trap.
    const Vector3 p = cloud.PointCloud::GetPointCoord(i);
    const bool isPass1 = SameVec(p, pass1->GetPointCoord(i));
    const bool isPass2 = SameVec(p, pass2->GetPointCoord(i));
    // Each point holds a complete pass-1 or pass-2 position, never a partial write.
    EXPECT_TRUE(isPass1 || isPass2) << i;
    keptPass1 += isPass1 && !isPass2;
  }
  // Some points kept pass 1, so the failed second pass was not written back in full.
  EXPECT_GT(keptPass1, 0);
}

TEST(ConsolidateSmooth, InvalidInput) {
  auto cloud = MakePatch(4, 4, 1.0, 0.0, 0.1);
  std::vector<double> wrong(3, 1.0);
  struct Case {
    IPointCloud* cloud;
    int k, iterations;
    const std::vector<double>* weights;
    const char* line;
  } cases[] = {
      {nullptr, 9, 1, nullptr, "ConsolidatePointCloud::SmoothGeometry: input pointCloud is NULL\n"},
      {cloud.get(), 2, 1, nullptr, "ConsolidatePointCloud::SmoothGeometry: neighborCount < 3 || iterationCount < 1\n"},
      {cloud.get(), 5, 0, nullptr, "ConsolidatePointCloud::SmoothGeometry: neighborCount < 3 || iterationCount < 1\n"},
      {cloud.get(), 5, 1, &wrong, "SmoothGeometry: invalid smoothWeights.size=3 != pointCount 16\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(CP::SmoothGeometry(c.cloud, nullptr, c.k, c.iterations, nullptr, CP::SMOOTH_PLANE_PROJECT, c.weights), -2);
    EXPECT_EQ(log.Text(), c.line);
  }
}

TEST(ConsolidateIsolation, TwoPatchesSingleAndMultiple) {
  // 90 points at the origin plus 10 at x = 100, so no point's 8 nearest neighbours reach the other
  // patch.
  auto cloud = MakePatch(9, 10, 1.0, 0.0, 0.0);
  auto small = MakePatch(2, 5, 1.0, 0.0, 0.0, 100.0);
  Append(cloud.get(), *small);
  std::vector<double> iso;
  std::vector<int> regions;
  // Arguments: no info, output, 8 neighbours, no cloud ids, 30 degrees, region ids; the big patch
  // is region 0 and the small one region 1.
  ASSERT_EQ(CP::CalculateIsolation(cloud.get(), nullptr, &iso, 8, nullptr, 30 * ONE_RADIAN, &regions), 0);
  ASSERT_EQ(iso.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_DOUBLE_EQ(iso[i], i < 90 ? 0.9 : 0.1) << i;
    EXPECT_EQ(regions[i], i < 90 ? 0 : 1) << i;
  }

  std::vector<int> cloudIds(100, 0);
  ASSERT_EQ(CP::CalculateIsolation(cloud.get(), nullptr, &iso, 8, &cloudIds, 30 * ONE_RADIAN, nullptr), 0);
  // With cloud ids the values equal (region size - 1) / (point count - region count): 89 / 98 and
  // 9 / 98.
  for (int i = 0; i < 100; ++i) EXPECT_NEAR(iso[i], i < 90 ? 89.0 / 98 : 9.0 / 98, 1e-12) << i;

  // Splitting the large patch into two clouds splits its region.
  for (int i = 45; i < 90; ++i) cloudIds[i] = 1;
  ASSERT_EQ(CP::CalculateIsolation(cloud.get(), nullptr, &iso, 8, &cloudIds, 30 * ONE_RADIAN, &regions), 0);
  EXPECT_EQ(regions[0], 0);
  EXPECT_EQ(regions[45], 1);
  EXPECT_EQ(regions[90], 2);
  // Three regions now: (45 - 1) / (100 - 3) = 44 / 97 for both halves and 9 / 97 for the small
  // patch.
  EXPECT_NEAR(iso[0], 44.0 / 97, 1e-12);
  EXPECT_NEAR(iso[45], 44.0 / 97, 1e-12);
  EXPECT_NEAR(iso[99], 9.0 / 97, 1e-12);
}

TEST(ConsolidateIsolation, NormalsAndMutualNeighboursDecide) {
  // On a line: 0 and 1 are mutual neighbours; 2 lies in 1's list, but its own three
  // nearest are itself, 3 and 4, so it joins them instead.
  PointCloud line(true, false, false);
  for (double x : {0.0, 1.0, 1.9, 2.5, 2.6}) line.InsertPoint(Vector3(x, 0, 0), Vector3(0, 0, 1));
  std::vector<double> iso;
  std::vector<int> regions;
  ASSERT_EQ(CP::CalculateIsolation(&line, nullptr, &iso, 3, nullptr, 30 * ONE_RADIAN, &regions), 0);
  EXPECT_EQ(regions, std::vector<int>({0, 0, 1, 1, 1}));
  // 2 / 5 and 3 / 5 of the five points.
  EXPECT_EQ(iso, std::vector<double>({0.4, 0.4, 0.6, 0.6, 0.6}));

  // Normals 40 degrees apart never join under a 30-degree limit.
  auto cloud = MakePatch(6, 6, 1.0, 0.0, 0.0);
  const double a = 40 * ONE_RADIAN;
  for (int i = 0; i < 36; ++i) {
    // Columns 3 to 5 tilt by 40 degrees; cos 40 is about 0.766, below cos 30 at about 0.866.
    if (i % 6 >= 3) cloud->SetPointNormal(i, Vector3(std::sin(a), 0, std::cos(a)));
  }
  ASSERT_EQ(CP::CalculateIsolation(cloud.get(), nullptr, &iso, 6, nullptr, 30 * ONE_RADIAN, &regions), 0);
  for (int i = 0; i < 36; ++i) {
    EXPECT_EQ(regions[i], i % 6 >= 3 ? 1 : 0) << i;
    EXPECT_DOUBLE_EQ(iso[i], 0.5);
  }
}

TEST(ConsolidateIsolation, InvalidInput) {
  auto cloud = MakePatch(3, 3, 1.0, 0.0, 0.0);
  PointCloud noNormals;
  noNormals.InsertPoint(Vector3(0, 0, 0));
  PointCloud empty(true, false, false);
  std::vector<double> iso = {1};
  // With cloud ids given, the messages name CalculateMultipleIsolation; without them,
  // CalculateSingleIsolation.
  std::vector<int> oneId = {0};
  struct Case {
    const IPointCloud* cloud;
    std::vector<double>* out;
    int k;
    const std::vector<int>* ids;
    const char* line;
  } cases[] = {
      {nullptr, &iso, 4, nullptr, "ConsolidatePointCloud::CalculateSingleIsolation input pointCloud or isolation is NULL\n"},
      {cloud.get(), nullptr, 4, &oneId, "ConsolidatePointCloud::CalculateMultipleIsolation input pointCloud or isolation is NULL\n"},
      {&noNormals, &iso, 4, nullptr, "ConsolidatePointCloud::CalculateSingleIsolation input pointCloud should have normal\n"},
      {cloud.get(), &iso, 1, nullptr, "ConsolidatePointCloud::CalculateSingleIsolation neighborCount < 2\n"},
      {&empty, &iso, 4, &oneId, "ConsolidatePointCloud::CalculateMultipleIsolation invalid pointCount: 0\n"},
      {cloud.get(), &iso, 4, &oneId, "ConsolidatePointCloud::CalculateMultipleIsolation cloudIds->size() != pointCount \n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(CP::CalculateIsolation(c.cloud, nullptr, c.out, c.k, c.ids, 1.0, nullptr), -2);
    EXPECT_EQ(log.Text(), c.line);
    EXPECT_EQ(iso, std::vector<double>({1}));
  }
}

TEST(ConsolidateOverlap, LowerOfTwoParallelPlanes) {
  // Two 11 x 11 planes of spacing 0.1, the second 0.5 above the first: 242 points, the lower plane
  // holding ids 0 to 120.
  auto cloud = MakePatch(11, 11, 0.1, 0.0, 0.0);
  auto upper = MakePatch(11, 11, 0.1, 0.5, 0.0);
  Append(cloud.get(), *upper);
  std::vector<int> overlap = {-1};
  ASSERT_EQ(CP::DetectOverlap(cloud.get(), 1.0, overlap), 0);
  std::set<int> reported(overlap.begin(), overlap.end());
  // Equal sizes mean no id is reported twice.
  EXPECT_EQ(reported.size(), overlap.size());
  std::set<int> lower;
  for (int i = 0; i < 121; ++i) lower.insert(i);
  // Only the lower plane is reported, never the upper one.
  EXPECT_EQ(reported, lower);

  // A limit of 0.4 is below the 0.5 gap, so nothing overlaps and the previous 121 ids are cleared.
  ASSERT_EQ(CP::DetectOverlap(cloud.get(), 0.4, overlap), 0);
  EXPECT_TRUE(overlap.empty());
}

TEST(ConsolidateOverlap, EdgeCasesAndInvalidInput) {
  PointCloud one(true, false, false);
  one.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  std::vector<int> overlap = {5};
  // A single point has nothing to overlap: 0 and an empty list.
  EXPECT_EQ(CP::DetectOverlap(&one, 1.0, overlap), 0);
  EXPECT_TRUE(overlap.empty());

  PointCloud noNormals;
  noNormals.InsertPoint(Vector3(0, 0, 0));
  overlap = {5};
  struct Case {
    const IPointCloud* cloud;
    double dist;
    const char* line;
  } cases[] = {
      {nullptr, 1.0, "ConsolidatePointCloud::DetectOverlap input pointCloud is NULL\n"},
      {&noNormals, 1.0, "ConsolidatePointCloud::DetectOverlap pointCloud should have normal\n"},
      {&one, 0.0, "ConsolidatePointCloud::DetectOverlap invalid maxOverlapDist 0\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(CP::DetectOverlap(c.cloud, c.dist, overlap), -2);
    EXPECT_EQ(log.Text(), c.line);
    // Failures keep the old {5} rather than clearing it, unlike the single-point success above.
    EXPECT_EQ(overlap, std::vector<int>({5}));
  }
}

TEST(ConsolidatePointCloudGeometry, WithoutConsolidationPassesItIsPlainSmoothing) {
  auto cloud = MakePatch(16, 16, 1.0, 0.0, 0.3);
  auto reference = MakePatch(16, 16, 1.0, 0.0, 0.3);
  // Arguments, by the names in the invalid-input messages: no info, normal neighbours 9, smoothing
  // neighbours 12, 0 consolidation passes, 2 smoothing passes, weight 0.7.
  ASSERT_EQ(SmoothPointCloudGeometry(cloud.get(), nullptr, 9, 12, 0, 2, 0.7), 0);

  PointCloudInfo info;
  std::vector<double> weights(reference->GetPointCount(), 0.7);
  // The reference runs two separate single-iteration bilateral calls with a uniform 0.7 weight,
  // sharing one info, then updates normals with 9 neighbours.
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(CP::SmoothGeometry(reference.get(), &info, 12, 1, nullptr, CP::SMOOTH_BILATERAL, &weights), 0);
  }
  ASSERT_EQ(PointCloudNormal::Update(reference.get(), &info, 9), 0);
  for (int i = 0; i < cloud->GetPointCount(); ++i) {
    // Coordinates and normals must be bit-identical to that sequence.
    EXPECT_TRUE(SameVec(cloud->GetPointCoord(i), reference->GetPointCoord(i))) << i;
    EXPECT_TRUE(SameVec(cloud->GetPointNormal(i), reference->GetPointNormal(i))) << i;
  }
}

TEST(ConsolidatePointCloudGeometry, ConsolidationFlattensANoisyPlane) {
  auto cloud = MakePatch(30, 30, 1.0, 0.0, 0.4);
  const double spread = ZSpread(*cloud);
  // Ten consolidation passes and one smoothing pass at full weight must halve the z spread.
  ASSERT_EQ(SmoothPointCloudGeometry(cloud.get(), nullptr, 9, 16, 10, 1, 1.0), 0);
  EXPECT_LT(ZSpread(*cloud), 0.5 * spread);
  for (int i = 0; i < cloud->GetPointCount(); ++i) {
    EXPECT_NEAR(cloud->GetPointNormal(i).Length(), 1.0, 1e-5);
  }
}

TEST(ConsolidatePointCloudGeometry, InvalidInput) {
  auto cloud = MakePatch(4, 4, 1.0, 0.0, 0.1);
  PointCloud noNormals;
  noNormals.InsertPoint(Vector3(0, 0, 0));
  PointCloud empty(true, false, false);
  struct Case {
    IPointCloud* cloud;
    int normalK, smoothK, consolidation, smoothing;
    double weight;
    const char* line;
  } cases[] = {
      {nullptr, 9, 9, 1, 1, 0.5, "SmoothPointCloudGeometry: pointCloud is NULL\n"},
      {&noNormals, 9, 9, 1, 1, 0.5, "SmoothPointCloudGeometry: pointCloud should have normal\n"},
      {cloud.get(), 9, 25, 10, 1, 1.5,
       "SmoothPointCloudGeometry: invalid input normalNeighborCount=9 smoothNeighborCount=25 "
       "maxConsolidationIterationCount=10 maxSmoothIterationCount=1 smoothWeight=1.5\n"},
      {cloud.get(), 4, 25, 10, 1, 1.0,
       "SmoothPointCloudGeometry: invalid input normalNeighborCount=4 smoothNeighborCount=25 "
       "maxConsolidationIterationCount=10 maxSmoothIterationCount=1 smoothWeight=1\n"},
      {cloud.get(), 9, 9, -1, 1, 1.0,
       "SmoothPointCloudGeometry: invalid input normalNeighborCount=9 smoothNeighborCount=9 "
       "maxConsolidationIterationCount=-1 maxSmoothIterationCount=1 smoothWeight=1\n"},
      {&empty, 9, 9, 1, 1, 1.0, "SmoothPointCloudGeometry: invalid pointCount 0\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(SmoothPointCloudGeometry(c.cloud, nullptr, c.normalK, c.smoothK, c.consolidation,
                                       c.smoothing, c.weight),
              -2);
    // Rows with bad parameters echo all five of them, with 1.0 printed as 1.
    EXPECT_EQ(log.Text(), c.line);
  }
}

TEST(ConsolidateDump, DumpOnceWritesTheInputOnce) {
  LogCapture log;  // keeps the default log file out of the dump folder
  // mkdtemp replaces XXXXXX in place, so dirTemplate then names the created folder.
  char dirTemplate[] = "/tmp/rir_dump_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = std::string(dirTemplate) + "/";
  // Saved so the global dump folder can be restored at the end.
  const std::string previous = GetDumpDirectory();
  SetDumpDirectory(dir);
  auto cloud = MakePatch(3, 2, 1.0, 0.0, 0.0);
  std::vector<int> overlap;

  SetDumpOnce(true);
  ASSERT_EQ(CP::DetectOverlap(cloud.get(), 1.0, overlap), 0);
  // The first dumping call clears the flag, so the second call writes nothing.
  EXPECT_FALSE(GetDumpOnce());
  ASSERT_EQ(CP::DetectOverlap(cloud.get(), 1.0, overlap), 0);

  std::vector<std::string> files;
  if (DIR* d = opendir(dirTemplate)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') files.push_back(e->d_name);
    }
    closedir(d);
  }
  ASSERT_EQ(files.size(), 1u);
  // The dump file name starts with the function name.
  EXPECT_EQ(files[0].rfind("DetectOverlap_", 0), 0u);
  std::ifstream in(dir + files[0]);
  int count = 0;
  in >> count;
  // The file starts with the point count, 6 for the 3 x 2 patch.
  EXPECT_EQ(count, 6);

  // Without a dump folder the flag is only cleared.
  SetDumpDirectory("");
  SetDumpOnce(true);
  ASSERT_EQ(CP::DetectOverlap(cloud.get(), 1.0, overlap), 0);
  EXPECT_FALSE(GetDumpOnce());

  SetDumpDirectory(previous);
  // The file is removed first because rmdir only deletes an empty folder.
  std::remove((dir + files[0]).c_str());
  rmdir(dirTemplate);
}
