#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/depthseq/SumMap.h"
#include "geometry/depthseq/SumPointCloud.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"

namespace RIR {
namespace {

// A wavy sheet z = f(x, y) on a regular grid with spacing h, offset along x.
std::unique_ptr<PointCloud> Sheet(int nx, int ny, double h, double x0, bool normals,
                                  double bump = 0.0) {
  std::unique_ptr<PointCloud> c(new PointCloud(normals, false, false));
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const double x = x0 + i * h, y = j * h;
      const Vector3 p(x, y, 0.3 * std::sin(0.2 * x) + bump * ((i + j) % 2 ? 1 : -1));
      if (normals) {
        c->InsertPoint(p, Vector3(0, 0, 1));
      } else {
        c->InsertPoint(p);
      }
    }
  }
  return c;
}

TEST(SumMap, LaterCloudsAreBlockedWithinOneCellOnly) {
  SumMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0), Vector3(10, 10, 10)));
  SumMap::Entry e;
  std::vector<SumMap::Entry> entries;
  ASSERT_TRUE(map.AddPoint(Vector3(5, 5, 5), 0, 0, nullptr, nullptr, e));
  entries.push_back(e);
  // The first cloud is never blocked, even by itself once indexed.
  map.AddHashEntities(entries);
  EXPECT_TRUE(map.AddPoint(Vector3(5, 5, 5), 0, 1, nullptr, nullptr, e));
  const struct {
    Vector3 p;
    bool accepted;
  } cases[] = {
      {Vector3(6, 5, 5), false},        // exactly one cell size: rejected
      {Vector3(5.6, 5.6, 5), false},    // diagonal within one cell size
      {Vector3(6.01, 5, 5), true},      // slightly farther, still in a neighbour cell
      {Vector3(5.8, 5.8, 5.8), true},   // corner cell, farther than one cell size
      {Vector3(0.5, 5, 5), true},       // in the box: the margin keeps it off the border
      {Vector3(10.5, 5, 5), false},     // beyond the grown box less one cell
      {Vector3(-3, 5, 5), false},       // outside the box
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.accepted, map.AddPoint(c.p, 1, 7, nullptr, nullptr, e)) << c.p.x << " " << c.p.y << " " << c.p.z;
  }
  // Two points of one later cloud closer than a cell both go in: not indexed yet.
  EXPECT_TRUE(map.AddPoint(Vector3(2, 2, 2), 2, 0, nullptr, nullptr, e));
  EXPECT_TRUE(map.AddPoint(Vector3(2.1, 2, 2), 2, 1, nullptr, nullptr, e));
}

TEST(SumMap, InitBoundsAndBucketCount) {
  SumMap map;
  EXPECT_FALSE(map.Init(0.0, Vector3(), Vector3(1, 1, 1)));
  // 65536 cells on one axis (with the margin) is beyond the 16-bit keys.
  EXPECT_FALSE(map.Init(1.0, Vector3(), Vector3(65534, 1, 1)));
  EXPECT_FALSE(map.IsValid());
  EXPECT_TRUE(map.Init(1.0, Vector3(), Vector3(65530, 1, 1)));
  // A single-point box grows to 2 cells per axis: 27 buckets.
  EXPECT_TRUE(map.Init(1.0, Vector3(1, 1, 1), Vector3(1, 1, 1)));
  const uint64_t h = (1ULL * 73856093ULL) ^ (2ULL * 19349669ULL) ^ (3ULL * 83492791ULL);
  EXPECT_EQ(static_cast<uint32_t>(h % 27), map.HashValue(1, 2, 3));
  PointCloud out;
  EXPECT_EQ(0, map.ExtractPointCloud(&out));
  EXPECT_EQ(0, out.GetPointCount());
  EXPECT_EQ(-2, map.ExtractPointCloud(nullptr));
}

TEST(SumMap, ExtractionUsesNormalsOnlyWhenEveryPointHasOne) {
  SumMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3(), Vector3(10, 10, 10)));
  SumMap::Entry e;
  const Vector3 n(0, 0, 1);
  ASSERT_TRUE(map.AddPoint(Vector3(3, 3, 3), 0, 0, &n, nullptr, e));
  ASSERT_TRUE(map.AddPoint(Vector3(5, 3, 3), 0, 1, nullptr, nullptr, e));
  PointCloud out;
  ASSERT_EQ(0, map.ExtractPointCloud(&out));
  EXPECT_EQ(2, out.GetPointCount());
  EXPECT_FALSE(out.HasNormal());
  EXPECT_EQ(-2, map.ExtractPointCloud(&out));  // not blank
}

TEST(SumPointCloudList, IdenticalAndTouchingClouds) {
  std::unique_ptr<PointCloud> a = Sheet(20, 20, 1.0, 0.0, true);
  std::unique_ptr<PointCloud> same = Sheet(20, 20, 1.0, 0.0, true);
  std::unique_ptr<PointCloud> next = Sheet(20, 20, 1.0, 15.5, true);
  std::unique_ptr<PointCloud> empty(new PointCloud(true, false, false));
  const double density = 1.0;
  std::vector<IPointCloud*> list = {a.get(), same.get(), empty.get(), next.get()};
  PointCloud out;
  std::vector<int> pointIds, cloudIds;
  ASSERT_EQ(0, SumPointCloudList(&list, nullptr, &density, false, &out, &pointIds, &cloudIds));
  // The identical copy adds nothing but takes id 1; the empty cloud takes no id, so the
  // touching sheet is cloud 2 and adds only its part beyond one cell of the first.
  ASSERT_EQ(out.GetPointCount(), static_cast<int>(cloudIds.size()));
  int fromFirst = 0, fromNext = 0;
  for (size_t i = 0; i < cloudIds.size(); ++i) {
    const Vector3 p = out.GetPointCoord(static_cast<int>(i));
    ASSERT_TRUE(cloudIds[i] == 0 || cloudIds[i] == 2) << cloudIds[i];
    if (cloudIds[i] == 0) {
      ++fromFirst;
      EXPECT_EQ(a->GetPointCoord(pointIds[i]).x, p.x);
    } else {
      ++fromNext;
      EXPECT_EQ(next->GetPointCoord(pointIds[i]).x, p.x);
      EXPECT_GT(p.x, 20.0);
    }
  }
  EXPECT_EQ(400, fromFirst);
  EXPECT_EQ(15 * 20, fromNext);  // columns x = 20.5 ... 34.5
  EXPECT_TRUE(out.HasNormal());

  // With a pose: the second sheet moved back onto the first adds nothing.
  Matrix4x4 id, back;
  id.InitIdentityTransform();
  back.GenerateTranslation(Vector3(-15.5, 0, 0));
  std::unique_ptr<PointCloud> shifted = Sheet(20, 20, 1.0, 15.5, true);
  std::vector<IPointCloud*> pair = {a.get(), shifted.get()};
  std::vector<Matrix4x4> poses = {id, back};
  PointCloud out2;
  ASSERT_EQ(0, SumPointCloudList(&pair, &poses, &density, false, &out2, nullptr, nullptr));
  EXPECT_EQ(400, out2.GetPointCount());
}

// Blending moves only later-cloud points next to another cloud; a single cloud is unchanged.
TEST(SumPointCloudList, BlendMovesOnlyOverlapPointsOfLaterClouds) {
  std::unique_ptr<PointCloud> a = Sheet(30, 20, 1.0, 0.0, true);
  std::unique_ptr<PointCloud> b = Sheet(30, 20, 1.0, 25.5, true, 0.05);
  const double density = 1.0;
  std::vector<IPointCloud*> one = {a.get()};
  PointCloud single;
  ASSERT_EQ(0, SumPointCloudList(&one, nullptr, &density, true, &single, nullptr, nullptr));
  ASSERT_EQ(a->GetPointCount(), single.GetPointCount());
  for (int i = 0; i < a->GetPointCount(); ++i)
    EXPECT_EQ(a->GetPointCoord(i).z, single.GetPointCoord(i).z);

  std::vector<IPointCloud*> list = {a.get(), b.get()};
  PointCloud plain, blended;
  std::vector<int> pointIds, cloudIds;
  ASSERT_EQ(0, SumPointCloudList(&list, nullptr, &density, false, &plain, nullptr, nullptr));
  ASSERT_EQ(0, SumPointCloudList(&list, nullptr, &density, true, &blended, &pointIds, &cloudIds));
  ASSERT_EQ(plain.GetPointCount(), blended.GetPointCount());
  int moved = 0;
  for (int i = 0; i < blended.GetPointCount(); ++i) {
    const double d = (plain.GetPointCoord(i) - blended.GetPointCoord(i)).Length();
    if (cloudIds[i] == 0) {
      EXPECT_EQ(0.0, d);
    }
    if (d > 1e-9) {
      ++moved;
      // Only points near the seam (x about 30) move.
      EXPECT_LT(blended.GetPointCoord(i).x, 40.0);
    }
  }
  EXPECT_GT(moved, 0);
}

TEST(SumPointCloud, InitAndUpdateErrors) {
  SumPointCloud sum;
  std::unique_ptr<PointCloud> bare = Sheet(5, 5, 1.0, 0.0, false);
  // Without a valid map nothing can be added or extracted.
  EXPECT_EQ(-3, sum.UpdateSumFunction(bare.get(), nullptr));
  PointCloud out;
  EXPECT_EQ(-3, sum.ExtractPointCloud(&out, nullptr, nullptr));
  EXPECT_EQ(-3, sum.Init(1.0, Vector3(), Vector3(70000, 1, 1), false, false, 0, 0));
  EXPECT_EQ(-3, sum.UpdateSumFunction(bare.get(), nullptr));

  const struct {
    int neighbours;
    int result;
  } blends[] = {{0, 0}, {3, -2}, {4, 0}, {-1, 0}};
  for (const auto& b : blends) {
    EXPECT_EQ(b.result, sum.Init(1.0, Vector3(), Vector3(10, 10, 10), true, false,
                                 b.neighbours, 1));
  }
  EXPECT_EQ(-2, sum.UpdateSumFunction(nullptr, nullptr));
  EXPECT_EQ(-2, sum.UpdateSumFunction(bare.get(), nullptr));  // normals required

  std::unique_ptr<PointCloud> withNormals = Sheet(5, 5, 1.0, 0.0, true);
  std::vector<IPointCloud*> list = {withNormals.get(), bare.get()};
  PointCloud res;
  const double density = 1.0;
  EXPECT_EQ(-2, SumPointCloudList(&list, nullptr, &density, false, &res, nullptr, nullptr));
  EXPECT_EQ(-2, SumPointCloudList(nullptr, nullptr, &density, false, &res, nullptr, nullptr));
  std::vector<IPointCloud*> none;
  EXPECT_EQ(-2, SumPointCloudList(&none, nullptr, &density, false, &res, nullptr, nullptr));
  // A box beyond 65535 cells at the given density ends after Init.
  std::unique_ptr<PointCloud> far = Sheet(2, 1, 70000.0, 0.0, true);
  std::vector<IPointCloud*> wide = {far.get()};
  PointCloud res2;
  EXPECT_EQ(-3, SumPointCloudList(&wide, nullptr, &density, false, &res2, nullptr, nullptr));
}

}  // namespace
}  // namespace RIR
