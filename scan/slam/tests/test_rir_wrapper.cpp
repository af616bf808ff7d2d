/*
 * Exercises the static RIRWrapper helpers one by one on small synthetic clouds: one-time setup,
 * the dump switch, transforms, sampling, isolation and overlap removal, normals, density, ICP, and
 * two-cloud merging. Most clouds come from MakeGridFrame, either as an organised grid or as an
 * unorganised copy made by Unorganised(). Pixel lists built by PixelsByIndex let each test trace a
 * surviving point back to its source index. The lazy-init test assumes that no earlier test in the
 * process has initialised the wrapper.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/tests/SlamFixtures.h"

namespace {

using QN::RIRWrapper;
using QN::test::CoordKey;
using QN::test::IndexOf;
using QN::test::MakeGridFrame;
using QN::test::PixelsByIndex;

// A path that cannot be opened yields an empty string, so a find() on the result simply fails.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An unorganised copy of a grid frame (the grid flag dropped).
std::unique_ptr<RIR::PointCloud> Unorganised(const RIR::PointCloud& grid) {
  // Copies the coordinates and, where present, the normals and colours; the third argument is
  // false. The grid topology is then cleared so the wrapper treats the copy as unorganised.
  std::unique_ptr<RIR::PointCloud> c(grid.GetCopy(grid.HasNormal(), grid.HasColor(), false));
  c->ClearGridTopologyInfo();
  return c;
}

// Every destination point is a source point, its pixel pair is the one of that point, and no
// point is picked twice.
void ExpectPickedInStep(const RIR::PointCloud& src, const RIR::PointCloud& dst,
                        const std::vector<int>& dstPixels) {
  // Maps each source coordinate key to its index, so that every picked point can be traced back to
  // where it came from.
  const std::map<std::string, int> index = IndexOf(src);
  // The pixel list holds two ints per destination point, so its length must stay in step with the
  // cloud.
  ASSERT_EQ(dstPixels.size(), 2u * dst.GetPointCount());
  std::set<int> seen;
  for (int i = 0; i < dst.GetPointCount(); ++i) {
    auto it = index.find(CoordKey(dst.GetPointCoord(i)));
    ASSERT_NE(it, index.end());
    // std::set::insert returns false for a duplicate, which here means a source point was picked
    // twice.
    EXPECT_TRUE(seen.insert(it->second).second);
    EXPECT_EQ(dstPixels[2 * i], it->second);
    // The check expects source point i to carry the pixel pair (i, 7i + 1), so both entries must
    // have moved together with the point.
    EXPECT_EQ(dstPixels[2 * i + 1], 7 * it->second + 1);
    if (src.HasNormal()) {
      EXPECT_NEAR(dst.GetPointNormal(i)[2], src.GetPointNormal(it->second)[2], 1e-6);
    }
  }
}

// One test holds all of the one-time set-up: it can happen once per process.
TEST(RIRWrapperLazyInit, RunsOnceAndAnEmptyNameKeepsTheLog) {
  const std::string logA = testing::TempDir() + "rirwrapper_log_a.txt";
  const std::string logB = testing::TempDir() + "rirwrapper_log_b.txt";
  std::remove(logB.c_str());
  RIR::LogSystem::SetLogFileName(logA);
  // These are the values before the first LazyInit; they only hold if this test runs first in the
  // process.
  EXPECT_EQ(RIRWrapper::sCPUCount, 1);
  EXPECT_FALSE(RIRWrapper::bInit);

  // An empty log name must leave logA, set just above, as the active log.
  EXPECT_TRUE(RIRWrapper::LazyInit(""));
  EXPECT_TRUE(RIRWrapper::bInit);
  // The processors the process may run on (a pinned run has fewer than the machine).
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // The CPU count is expected to follow the process affinity mask, not the number of processors in
  // the machine.
  EXPECT_EQ(RIRWrapper::sCPUCount, CPU_COUNT(&set));
  EXPECT_EQ(RIR::GetThreadCount(), RIRWrapper::sCPUCount);
  EXPECT_EQ(RIRWrapper::sProgress.load(), 0);
  RIR::LogSystem::WriteLine("after empty name");
  EXPECT_NE(ReadAll(logA).find("after empty name"), std::string::npos);

  RIR::SetThreadCount(2);
  // The second call reports success but changes nothing: the log stays on logA, logB is never
  // created, and the thread count set just above survives.
  EXPECT_TRUE(RIRWrapper::LazyInit(logB.c_str()));
  RIR::LogSystem::WriteLine("after second call");
  EXPECT_NE(ReadAll(logA).find("after second call"), std::string::npos);
  EXPECT_FALSE(std::ifstream(logB).good());
  EXPECT_EQ(RIR::GetThreadCount(), 2);
  RIR::SetThreadCount(0);
}

TEST(RIRWrapperDump, ArmsTheRecorderAndCounts) {
  RIR::SetDumpOnce(false);
  // Each call arms the dump-once flag and returns how many times it was called before: 0, then 1,
  // then 2.
  EXPECT_EQ(RIRWrapper::Dump(), 0);
  EXPECT_TRUE(RIR::GetDumpOnce());
  EXPECT_EQ(RIRWrapper::Dump(), 1);
  EXPECT_EQ(RIRWrapper::Dump(), 2);
  RIR::SetDumpOnce(false);
}

TEST(RIRWrapperTransform, BothFormsMovePointsAndRotateNormals) {
  auto a = MakeGridFrame(20, 10, 1.0, true);
  auto b = Unorganised(*a);
  // The same pose is applied to both a grid copy and an unorganised copy; point 7 of each is then
  // compared with the matrix's own TransformPoint and RotateVector.
  const RIR::Matrix4x4 m = QN::test::MakePose(30, 1, 2, 3, 5, -4, 2);
  const RIR::Vector3 p0 = a->GetPointCoord(7), n0 = a->GetPointNormal(7);
  RIRWrapper::TransformPointCloudEx(a.get(), &m);
  RIRWrapper::TransformPointCloud(b.get(), &m);
  const RIR::Vector3 p = m.TransformPoint(p0), n = m.RotateVector(n0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(a->GetPointCoord(7)[k], p[k], 1e-4);
    EXPECT_NEAR(b->GetPointCoord(7)[k], p[k], 1e-4);
    EXPECT_NEAR(a->GetPointNormal(7)[k], n[k], 1e-6);
    EXPECT_NEAR(b->GetPointNormal(7)[k], n[k], 1e-6);
  }
}

TEST(RIRWrapperSample, TargetAtOrAboveCountCopiesEverything) {
  auto grid = MakeGridFrame(12, 10, 1.0, true);
  grid->SetHasColor(true);
  for (int i = 0; i < grid->GetPointCount(); ++i)
    grid->SetPointColor(i, RIR::Vector3(0.5, 0.25, i / 200.0));
  const int n = grid->GetPointCount();
  const std::vector<int> src = PixelsByIndex(n);
  // Covers a target equal to the count, a target above it, and the largest unsigned value; each
  // takes the copy-everything path without overflowing.
  for (unsigned target : {static_cast<unsigned>(n), 1000u, 0xffffffffu}) {
    RIR::PointCloud dst;
    std::vector<int> pixels;
    ASSERT_TRUE(RIRWrapper::SamplePointCloud(target, 0, grid.get(), &dst, &src, &pixels));
    ASSERT_EQ(dst.GetPointCount(), n);
    EXPECT_TRUE(dst.HasNormal());
    EXPECT_TRUE(dst.HasColor());
    EXPECT_EQ(pixels, src);
    // The colour's third channel was set to i / 200, so the last point must still read close to (n
    // - 1) / 200.
    EXPECT_NEAR(dst.GetPointColor(n - 1)[2], (n - 1) / 200.0, 3e-3);
  }
  RIR::PointCloud empty, dst;
  // An empty source is refused, even though the target is far above its point count.
  EXPECT_FALSE(RIRWrapper::SamplePointCloud(10, 0, &empty, &dst, nullptr, nullptr));
}

TEST(RIRWrapperSample, GridModesPickExactlyTheTargetInStep) {
  // An 80 by 60 grid; the predicate passed to MakeGridFrame depends on (x * y) % 11.
  auto grid = MakeGridFrame(80, 60, 1.0, true, [](int x, int y) { return (x * y) % 11 == 3; });
  const std::vector<int> src = PixelsByIndex(grid->GetPointCount());
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    RIR::PointCloud dst;
    std::vector<int> pixels;
    ASSERT_TRUE(RIRWrapper::SamplePointCloud(500, mode, grid.get(), &dst, &src, &pixels));
    EXPECT_EQ(dst.GetPointCount(), 500);
    ExpectPickedInStep(*grid, dst, pixels);
  }
}

TEST(RIRWrapperSample, UnorganisedModesKeepAtMostTheTarget) {
  // 15000 points. The targets are half, a quarter and 400, and all three modes are tried.
  auto cloud = Unorganised(*MakeGridFrame(150, 100, 1.0, true));
  const std::vector<int> src = PixelsByIndex(cloud->GetPointCount());
  for (int mode : {0, 1, 2}) {
    for (unsigned target : {7500u, 3750u, 400u}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " target " << target);
      RIR::PointCloud dst;
      std::vector<int> pixels;
      ASSERT_TRUE(RIRWrapper::SamplePointCloud(target, mode, cloud.get(), &dst, &src, &pixels));
      EXPECT_LE(dst.GetPointCount(), static_cast<int>(target));
      if (mode == 2) {
        // Mode 2 may return fewer points than asked, down to 80 % of the target, but it must cover
        // the cloud.
        EXPECT_GE(dst.GetPointCount(), static_cast<int>(0.8 * target));
        // Spread over the whole cloud: the sample's extent is close to the cloud's.
        RIR::Vector3 lo, hi;
        RIR::PointCloudPointList list(&dst);
        RIR::CalculatePointListBoundingBox(&list, nullptr, lo, hi);
        // 149 and 99 are the spans of a 150 by 100 grid at spacing 1.
        EXPECT_GT(hi[0] - lo[0], 0.9 * 149);
        EXPECT_GT(hi[1] - lo[1], 0.9 * 99);
      } else {
        EXPECT_EQ(dst.GetPointCount(), static_cast<int>(target));
      }
      ExpectPickedInStep(*cloud, dst, pixels);
    }
  }
}

TEST(RIRWrapperSample, APixelListOutOfStepIsRefusedWithoutThrowing) {
  auto grid = MakeGridFrame(30, 20, 1.0, true);
  // The grid has 600 points, so a matching list has 1200 entries. The sizes tried are 0, one short
  // and two over.
  for (size_t size : {size_t{0}, size_t{2 * 600 - 1}, size_t{2 * 600 + 2}}) {
    std::vector<int> src(size, 1), pixels;
    RIR::PointCloud dst;
    // A target of 100 takes the sampling path and 1000 takes the copy path; both must refuse the
    // list and leave dst empty.
    EXPECT_FALSE(RIRWrapper::SamplePointCloud(100, 0, grid.get(), &dst, &src, &pixels));
    EXPECT_FALSE(RIRWrapper::SamplePointCloud(1000, 0, grid.get(), &dst, &src, &pixels));
    EXPECT_EQ(dst.GetPointCount(), 0);
  }
}

// Two flat patches far apart: 90 points and 10 points.
std::unique_ptr<RIR::PointCloud> TwoPatches() {
  // Positions and normals only.
  auto cloud = std::make_unique<RIR::PointCloud>(true, false, false);
  for (int i = 0; i < 100; ++i) {
    const bool small = i % 10 == 4;  // interleaved, so deletion reorders the survivors
    // The small patch's local index is i / 10, so k runs 0..9. The large patch keeps i, so column
    // 4 of its 10 by 10 grid stays empty.
    const int k = small ? i / 10 : i;
    // Examples: i 14 gives (501, 0) in the small patch, and i 13 gives (3, 1) in the large one.
    // All points lie at z 300 with normal (0, 0, -1).
    const double x = small ? 500 + (k % 5) : (k % 10), y = small ? (k / 5) : (k / 10);
    cloud->InsertPoint(RIR::Vector3(x, y, 300), RIR::Vector3(0, 0, -1));
  }
  return cloud;
}

TEST(RIRWrapperIsolation, SmallPatchGoesAndThePixelListFollows) {
  auto cloud = TwoPatches();
  // One pair per point, so 200 entries before removal.
  std::vector<int> pixels = PixelsByIndex(100);
  std::vector<RIR::Vector3> before;
  for (int i = 0; i < 100; ++i) before.push_back(cloud->GetPointCoord(i));
  ASSERT_TRUE(RIRWrapper::RemoveIsolation(cloud.get(), nullptr, &pixels, 0.2f, 20, 90));
  ASSERT_EQ(cloud->GetPointCount(), 90);
  ASSERT_EQ(pixels.size(), 180u);
  for (int i = 0; i < 90; ++i) {
    EXPECT_LT(cloud->GetPointCoord(i)[0], 100);
    // The first entry of a survivor's pair is its original index, so it can be used to look up the
    // original coordinate.
    const int from = pixels[2 * i];
    EXPECT_EQ(pixels[2 * i + 1], 7 * from + 1);
    EXPECT_EQ(CoordKey(cloud->GetPointCoord(i)), CoordKey(before[from]));
  }
  // Nothing below the threshold: cloud and list untouched.
  ASSERT_TRUE(RIRWrapper::RemoveIsolation(cloud.get(), nullptr, &pixels, 0.001f, 20, 90));
  EXPECT_EQ(cloud->GetPointCount(), 90);
  EXPECT_EQ(pixels.size(), 180u);
  // A list out of step is refused before anything changes.
  std::vector<int> shortList(179, 0);
  // 179 is one short of the 180 that 90 points need.
  EXPECT_FALSE(RIRWrapper::RemoveIsolation(cloud.get(), nullptr, &shortList, 0.99f, 20, 90));
  EXPECT_EQ(cloud->GetPointCount(), 90);
}

TEST(RIRWrapperOverlap, DensityZeroIsComputedAndAGivenOneIsUsed) {
  // Two parallel 1 mm grids 3 mm apart, normals along the gap.
  auto make = [] {
    auto c = std::make_unique<RIR::PointCloud>(true, false, false);
    for (int layer = 0; layer < 2; ++layer)
      for (int i = 0; i < 400; ++i)
        c->InsertPoint(RIR::Vector3(i % 20, i / 20, 300 + 3.0 * layer), RIR::Vector3(0, 0, -1));
    return c;
  };
  auto computed = make();
  ASSERT_TRUE(RIRWrapper::RemoveOverlap(computed.get(), 4.0f, 0.0));  // 4 x ~1 mm > 3 mm
  EXPECT_LT(computed->GetPointCount(), 800);
  EXPECT_GE(computed->GetPointCount(), 400);
  auto given = make();
  ASSERT_TRUE(RIRWrapper::RemoveOverlap(given.get(), 4.0f, 0.5));  // 4 x 0.5 mm < 3 mm
  EXPECT_EQ(given->GetPointCount(), 800);
}

TEST(RIRWrapperNormal, ExistingNormalsStayAndGridNormalsCanBeInverted) {
  auto withNormals = MakeGridFrame(20, 20, 1.0, true);
  const RIR::Vector3 n0 = withNormals->GetPointNormal(3);
  // The fourth argument is true, yet the existing normals are kept as they were rather than
  // flipped.
  ASSERT_TRUE(RIRWrapper::CalcPointCloudNormal(withNormals.get(), nullptr, true, true));
  EXPECT_EQ(withNormals->GetPointNormal(3)[2], n0[2]);

  auto plain = MakeGridFrame(20, 20, 1.0, false);
  auto inverted = MakeGridFrame(20, 20, 1.0, false);
  ASSERT_TRUE(RIRWrapper::CalcPointCloudNormal(plain.get(), nullptr, true, false));
  // The same grid is computed with the fourth argument false and then true; the results must be
  // exact negatives.
  ASSERT_TRUE(RIRWrapper::CalcPointCloudNormal(inverted.get(), nullptr, true, true));
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(inverted->GetPointNormal(50)[k], -plain->GetPointNormal(50)[k]);

  auto cloud = Unorganised(*MakeGridFrame(20, 20, 1.0, false));
  ASSERT_TRUE(RIRWrapper::CalcPointCloudNormal(cloud.get(), nullptr, true, false));
  EXPECT_LT(cloud->GetPointNormal(50)[2], 0);  // towards the camera at the origin
}

TEST(RIRWrapperDensity, GridAndUnorganisedSpacing) {
  auto grid = MakeGridFrame(40, 30, 0.5, true);
  double d = 0;
  // The grid spacing is 0.5, so the estimate must come out near it.
  ASSERT_TRUE(RIRWrapper::CalcPointCloudDensity(grid.get(), nullptr, d, 5));
  EXPECT_NEAR(d, 0.5, 0.1);
  auto cloud = Unorganised(*grid);
  d = 0;
  ASSERT_TRUE(RIRWrapper::CalcPointCloudDensity(cloud.get(), nullptr, d, 5));
  EXPECT_NEAR(d, 0.55, 0.2);
  RIR::PointCloud one;
  one.InsertPoint(RIR::Vector3(0, 0, 0));
  testing::internal::CaptureStdout();
  // A single point has no neighbours to measure against: the call fails and prints the density
  // failure line.
  EXPECT_FALSE(RIRWrapper::CalcPointCloudDensity(&one, nullptr, d, 5));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" CalculatePointCloudDensity failed"),
            std::string::npos);
}

TEST(RIRWrapperICP, SampleCountFollowsTheGridSize) {
  const struct {
    int points, expected;
  } table[] = {{300, 300}, {30000, 512}, {100000, 1000}, {51300, 513}};
  // The rows fit this rule: a cloud under 512 points is used whole; otherwise points / 100 is
  // used, but never fewer than 512. For example, 30000 gives 512 and 51300 gives 513.
  for (const auto& row : table) EXPECT_EQ(RIRWrapper::ICPGridSampleCount(row.points), row.expected);
}

TEST(RIRWrapperICP, ConvergesFromAKnownOffset) {
  auto reference = Unorganised(*MakeGridFrame(240, 180, 0.5, true));
  auto grid = MakeGridFrame(160, 100, 0.6, true);
  const RIR::Matrix4x4 offset = QN::test::MakePose(3, 1, 1, 0.3, 2, -1.5, 1);
  RIR::Matrix4x4 start = offset.AffineInverse(), result;
  // The grid sits where `offset` puts it; starting from its inverse the correction must bring
  // it back to the identity pose.
  RIRWrapper::TransformPointCloud(grid.get(), &offset);
  RIR::Matrix4x4 truth;
  truth.InitIdentityTransform();
  // Starts from the exact inverse pose plus a small extra pose, so ICP has an error to remove.
  start = QN::test::MakePose(1, 0, 1, 0, 0.5, 0, 0) * offset.AffineInverse();
  ASSERT_TRUE(
      RIRWrapper::ICPGridFast(reference.get(), nullptr, grid.get(), nullptr, &start, &result));
  double deg = 0, dist = 0;
  // result is applied on top of start, and their product must match the inverse of offset within
  // 0.05 degrees and 0.1 distance units.
  QN::test::PoseError(result * start, offset.AffineInverse(), deg, dist);
  EXPECT_LT(deg, 0.05);
  EXPECT_LT(dist, 0.1);
}

TEST(RIRWrapperMerge, AlignsTwoOverlappingHalvesAndRefusesAnEmptyOne) {
  auto whole = Unorganised(*MakeGridFrame(160, 120, 0.8, true));
  auto a = std::make_unique<RIR::PointCloud>(true, false, false);
  auto b = std::make_unique<RIR::PointCloud>(true, false, false);
  for (int i = 0; i < whole->GetPointCount(); ++i) {
    const RIR::Vector3 p = whole->GetPointCoord(i), n = whole->GetPointNormal(i);
    // The two halves share the strip -20 < x < 20, which gives the merge an overlap to align on.
    if (p[0] < 20) a->InsertPoint(p, n);
    if (p[0] > -20) b->InsertPoint(p, n);
  }
  const RIR::Matrix4x4 move = QN::test::MakePose(25, 0.2, 1, 0.4, 30, -10, 15);
  // Only b is moved, so a successful merge must bring b back onto a's surface.
  RIRWrapper::TransformPointCloud(b.get(), &move);
  RIR::PointCloud merged;
  ASSERT_TRUE(RIRWrapper::Merge2PointCloud(a.get(), b.get(), &merged));
  // Both halves land on one surface: every merged point lies on the bump surface.
  ASSERT_GT(merged.GetPointCount(), whole->GetPointCount() / 2);
  int off = 0;
  for (int i = 0; i < merged.GetPointCount(); ++i) {
    const RIR::Vector3 p = merged.GetPointCoord(i);
    // The surface height is 400 plus QN::test::BumpHeight at (x, y); a point more than 0.5 away
    // counts as off.
    if (std::abs(p[2] - 400 - QN::test::BumpHeight(p[0], p[1])) > 0.5) ++off;
  }
  EXPECT_LT(off, merged.GetPointCount() / 100);

  RIR::PointCloud empty(true, false, false), result;
  // A merge with an empty cloud fails, and the output cloud stays empty.
  EXPECT_FALSE(RIRWrapper::Merge2PointCloud(a.get(), &empty, &result));
  EXPECT_EQ(result.GetPointCount(), 0);
}

}  // namespace
