/*
 * Exercises the point-cloud utilities: deleting or keeping points, copying, appending,
 * transforming, bounding boxes, neighbour-distance densities and grid densities. Small clouds come
 * from the helpers below. FivePoints stores each point's index in both its x coordinate and its
 * normal's z, so the x values left after an edit read back as old ids. Each invalid input returns
 * -2 and logs one line, which LogCapture collects and the tests compare in call order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Compares componentwise within tol. The default 1e-6 absorbs rounding from matrix products; exact
// comparisons use EXPECT_EQ instead.
void ExpectVec(const Vector3& v, double x, double y, double z, double tol = 1e-6) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// Five points; point i has coordinate (i, 0, 0) and normal (0, 0, i).
PointCloud FivePoints() {
  // The first flag gives the cloud normals and the second gives it colour; colorOnly below is
  // built as (false, true, false).
  PointCloud c(true, false, false);
  for (int i = 0; i < 5; ++i) c.InsertPoint(Vector3(i, 0, 0), Vector3(0, 0, i));
  return c;
}

// Truncates each x to int. For clouds from FivePoints this yields the old id at every position.
std::vector<int> Xs(const IPointCloud& c) {
  std::vector<int> out;
  for (int i = 0; i < c.GetPointCount(); ++i) {
    out.push_back(static_cast<int>(c.GetPointCoord(i).x));
  }
  return out;
}

// A w x h grid cloud of the given spacing, every cell filled.
PointCloud FullGrid(int w, int h, double spacing) {
  // Rows are filled in order, so cell (x, y) starts as point x + w * y, which the grid deletion
  // test relies on.
  PointCloud c;
  c.InitGrid(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) c.SetGridCoord(x, y, Vector3(x * spacing, y * spacing, 0));
  }
  return c;
}

}  // namespace

TEST(PointCloudUtil, DeleteAndKeepSwapFromTheEnd) {
  struct Case {
    bool keep;
    std::vector<int> ids;
    std::vector<int> expect;  // old ids of the result, in order
  };
  // Removal swaps the last point into each gap. For {1, 3}, dropping 3 gives 0 1 2 4, then 4 fills
  // slot 1, giving 0 4 2. Duplicate ids count once, and kept points come out in ascending old-id
  // order whatever order the ids are given in.
  const Case cases[] = {
      {false, {1, 3}, {0, 4, 2}},
      {false, {3, 1, 3}, {0, 4, 2}},
      {false, {}, {0, 1, 2, 3, 4}},
      {false, {0, 1, 2, 3, 4}, {}},
      {false, {4}, {0, 1, 2, 3}},
      {true, {4, 0}, {0, 4}},
      {true, {}, {}},
      {true, {2}, {2}},
  };
  for (const Case& c : cases) {
    PointCloud cloud = FivePoints();
    // The 99 shows that oldIds is overwritten, not appended to.
    std::vector<int> oldIds = {99};
    int code = c.keep ? KeepPointCloudElements(&cloud, c.ids, &oldIds)
                      : DeletePointCloudElements(&cloud, c.ids, &oldIds);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(oldIds, c.expect);
    EXPECT_EQ(Xs(cloud), c.expect);
    for (int i = 0; i < cloud.GetPointCount(); ++i) {
      EXPECT_EQ(cloud.GetPointNormal(i).z, c.expect[i]);  // normals moved with their points
    }
  }

  PointCloud cloud = FivePoints();
  std::vector<int> oldIds;
  // Id 5 is out of range: the call throws, and the cloud keeps all five points. oldIds still ends
  // as the identity mapping.
  EXPECT_THROW(DeletePointCloudElements(&cloud, {1, 5}, &oldIds), std::out_of_range);
  EXPECT_EQ(cloud.GetPointCount(), 5);
  EXPECT_EQ(oldIds, (std::vector<int>{0, 1, 2, 3, 4}));
  // A negative id throws too, and a null oldIds is accepted.
  EXPECT_THROW(KeepPointCloudElements(&cloud, {-1}, nullptr), std::out_of_range);
  EXPECT_EQ(cloud.GetPointCount(), 5);

  LogCapture log;
  // A null cloud is not an exception: the call returns -2 and logs one line.
  EXPECT_EQ(DeletePointCloudElements(nullptr, {1}, nullptr), -2);
  EXPECT_EQ(KeepPointCloudElements(nullptr, {1}, nullptr), -2);
  EXPECT_EQ(log.Text(),
            "DeletePointCloudElements: input point cloud is null\n"
            "KeepPointCloudElements: input point cloud is null\n");
}

TEST(PointCloudUtil, DeletionKeepsAGridCloudConsistent) {
  PointCloud grid = FullGrid(4, 3, 1.0);
  std::vector<int> oldIds;
  // The deleted ids 0, 5 and 11 are cells (0,0), (1,1) and (3,2) of the 4 x 3 grid.
  ASSERT_EQ(DeletePointCloudElements(&grid, {0, 5, 11}, &oldIds), 0);
  ASSERT_TRUE(grid.HasGridTopology());
  ASSERT_EQ(grid.GetPointCount(), 9);
  for (int i = 0; i < grid.GetPointCount(); ++i) {
    int x, y;
    grid.GetPointGridId(i, x, y);
    // Moving a point by swap must carry its grid cell with it, so the cell still encodes the
    // point's old id.
    EXPECT_EQ(x + 4 * y, oldIds[i]);  // each point still sits in its own cell
    EXPECT_EQ(grid.GetGridPointId(x, y), i);
  }
  EXPECT_FALSE(grid.IsGridValid(0, 0));
  EXPECT_FALSE(grid.IsGridValid(1, 1));
  EXPECT_FALSE(grid.IsGridValid(3, 2));
}

TEST(PointCloudUtil, CopyAndAppendThroughTheInterface) {
  LogCapture log;
  PointCloud src = FivePoints();
  src.SetHasColor(true);
  src.SetPointColor(3, Vector3(1, 0, 0));
  PointCloud grid = FullGrid(2, 2, 1.0);
  // Copying replaces the destination whole. The grid topology is dropped, and the normals and
  // colours come from src.
  ASSERT_EQ(CopyPointCloud(&src, &grid), 0);
  EXPECT_FALSE(grid.HasGridTopology());
  EXPECT_EQ(grid.GetPointCount(), 5);
  EXPECT_TRUE(grid.HasNormal());
  ExpectVec(grid.GetPointNormal(4), 0, 0, 4);
  ExpectVec(grid.GetPointColor(3), 1, 0, 0);
  EXPECT_EQ(CopyPointCloud(&src, &src), 0);  // onto itself: unchanged
  EXPECT_EQ(src.GetPointCount(), 5);
  // The one-argument overload returns a new cloud, which the caller owns.
  std::unique_ptr<PointCloud> copy(CopyPointCloud(&src));
  EXPECT_EQ(copy->GetPointCount(), 5);
  EXPECT_TRUE(copy->HasColor());
  // The cast selects the one-argument overload, since a bare nullptr would be ambiguous.
  EXPECT_EQ(CopyPointCloud(static_cast<const PointCloud*>(nullptr)), nullptr);
  EXPECT_EQ(CopyPointCloud(&src, nullptr), -2);

  // Checks come before any change.
  PointCloud plain;
  plain.InsertPoint(Vector3(7, 0, 0));
  Vector3 green(0, 1, 0);
  // Each failure below is caught before anything is written. In order: a null ref cloud; an
  // appendColor with no colour in ref; ref has normals but plain does not; ref has colours but
  // plain does not and no appendColor is given.
  EXPECT_EQ(AppendPointCloud(nullptr, &plain, nullptr, nullptr), -2);
  EXPECT_EQ(AppendPointCloud(&plain, &src, nullptr, &green), -2);
  EXPECT_EQ(AppendPointCloud(&src, &plain, nullptr, nullptr), -2);
  PointCloud colorOnly(false, true, false);
  EXPECT_EQ(AppendPointCloud(&colorOnly, &plain, nullptr, nullptr), -2);
  EXPECT_EQ(src.GetPointCount(), 5);
  EXPECT_EQ(log.Text(),
            "CopyPointCloud: pointCloud == NULL || copyCloud == NULL\n"
            "AppendPointCloud: refCloud == NULL || appendCloud == NULL\n"
            "AppendPointCloud: invalid input !refCloud->HasColor() && appendColor != NULL\n"
            "AppendPointCloud: appendCloud should have normal since refCloud has normal\n"
            "AppendPointCloud: appendCloud should have color since refCloud has color\n");

  Matrix4x4 shift;
  shift.GenerateTranslation(Vector3(0, 10, 0));
  // The transform moves (7, 0, 0) to (7, 10, 0), and appendColor supplies the colour that plain
  // lacks.
  ASSERT_EQ(AppendPointCloud(&colorOnly, &plain, &shift, &green), 0);
  ExpectVec(colorOnly.GetPointCoord(0), 7, 10, 0);
  ExpectVec(colorOnly.GetPointColor(0), 0, 1, 0);

  PointCloud target = FullGrid(2, 2, 1.0);
  PointCloud empty;
  // Appending nothing leaves the grid topology in place.
  ASSERT_EQ(AppendPointCloud(&target, &empty, nullptr, nullptr), 0);
  EXPECT_TRUE(target.HasGridTopology());
  // target has no normals, so src's normals are dropped. Adding points ends the grid: 4 + 5 = 9
  // points.
  ASSERT_EQ(AppendPointCloud(&target, &src, nullptr, nullptr), 0);  // normals ignored
  EXPECT_FALSE(target.HasGridTopology());
  EXPECT_EQ(target.GetPointCount(), 9);
}

TEST(PointCloudUtil, TransformScalesNormalsWithoutRenormalising) {
  PointCloud c = FivePoints();
  Matrix4x4 scale;
  scale.GenerateScale(Vector3(2, 2, 2));
  // The normals take the same matrix. (0, 0, 1) becomes (0, 0, 2) and stays unnormalised.
  TransformPointCloud(&c, scale);
  ExpectVec(c.GetPointCoord(3), 6, 0, 0);
  ExpectVec(c.GetPointNormal(1), 0, 0, 2);
  LogCapture log;
  TransformPointCloud(nullptr, scale);
  EXPECT_EQ(log.Text(), "TransformPointCloud: pointCloud is NULL\n");
}

TEST(PointCloudUtil, BoundingBoxes) {
  LogCapture log;
  PointCloud one;
  one.InsertPoint(Vector3(1, 2, 3));
  PointCloud empty;
  PointCloud other;
  other.InsertPoint(Vector3(-1, 5, 0));
  other.InsertPoint(Vector3(4, -5, 9));
  Matrix4x4 shift;
  shift.GenerateTranslation(Vector3(10, 0, 0));
  Matrix4x4 id;
  id.InitIdentityTransform();

  // Seeded with -7 to show that a successful call overwrites both corners.
  Vector3 lo(-7, -7, -7), hi(-7, -7, -7);
  std::vector<Matrix4x4> oneShift = {shift};
  ASSERT_EQ(CalculatePointCloudListBoundingBox({&one}, &oneShift, lo, hi), 0);
  ExpectVec(lo, 11, 2, 3);
  ExpectVec(hi, 11, 2, 3);

  // An empty first cloud and a null cloud are passed over.
  std::vector<Matrix4x4> three = {shift, id, shift};
  // empty and nullptr still use up their transform slots. other alone, shifted by 10 in x, spans x
  // from 9 to 14.
  ASSERT_EQ(CalculatePointCloudListBoundingBox({&empty, nullptr, &other}, &three, lo, hi), 0);
  ExpectVec(lo, 9, -5, 0);
  ExpectVec(hi, 14, 5, 9);
  ASSERT_EQ(CalculatePointCloudListBoundingBox({&empty, &one, &other}, nullptr, lo, hi), 0);
  ExpectVec(lo, -1, -5, 0);
  ExpectVec(hi, 4, 5, 9);

  Vector3 keepLo(-7, -7, -7), keepHi = keepLo;
  // Each of these fails before touching the outputs. The cases are an empty list, three transforms
  // for one cloud, and no cloud with points.
  EXPECT_EQ(CalculatePointCloudListBoundingBox({}, nullptr, keepLo, keepHi), -2);
  EXPECT_EQ(CalculatePointCloudListBoundingBox({&one}, &three, keepLo, keepHi), -2);
  EXPECT_EQ(CalculatePointCloudListBoundingBox({&empty, nullptr}, nullptr, keepLo, keepHi), -2);
  ExpectVec(keepLo, -7, -7, -7);

  PointCloudPointList list(&other);
  ASSERT_EQ(CalculatePointListBoundingBox(&list, &shift, lo, hi), 0);
  ExpectVec(lo, 9, -5, 0);
  ExpectVec(hi, 14, 5, 9);
  PointCloudPointList emptyList(&empty);
  // The empty-list message is logged under CalculatePointCloudBoundingBox.
  EXPECT_EQ(CalculatePointListBoundingBox(&emptyList, nullptr, keepLo, keepHi), -2);
  EXPECT_EQ(CalculatePointListBoundingBox(nullptr, nullptr, keepLo, keepHi), -2);
  EXPECT_EQ(log.Text(),
            "CalculatePointCloudListBoundingBox: pointCloudList is empty\n"
            "CalculatePointCloudListBoundingBox: transformList != NULL && "
            "transformList->size() != pointCloudList.size()\n"
            "CalculatePointCloudListBoundingBox: no cloud has points\n"
            "CalculatePointCloudBoundingBox: pointCount is 0\n"
            "CalculatePointCloudBoundingBox: pointList is NULL\n");
}

TEST(PointCloudUtil, PointDensitiesAreTheLowerMedian) {
  // Points on a line with gaps 1, 2, 4, 8: nearest-other distances 1, 1, 2, 4, 8.
  PointCloud line;
  for (double x : {0.0, 1.0, 3.0, 7.0, 15.0}) line.InsertPoint(Vector3(x, 0, 0));
  double density = -1;
  // For the cloud form, neighbour count 2 counts the point itself. The list form reaches the same
  // value with 1, counting only other points.
  ASSERT_EQ(CalculatePointCloudDensity(&line, nullptr, 2, density, nullptr), 0);
  EXPECT_DOUBLE_EQ(density, 2.0);  // third smallest of five
  PointCloudPointList list(&line);
  ASSERT_EQ(CalculatePointListDensity(&list, 1, density), 0);
  EXPECT_DOUBLE_EQ(density, 2.0);

  // Four values: the second smallest. Selected points 0, 1, 3, 4 give 1, 1, 4, 8.
  std::vector<int> select = {4, 3, 1, 0};
  PointCloudInfo info;
  // Neighbours still come from the whole cloud: point 3 (x = 7) measures 4 to x = 3. The sorted
  // values 1, 1, 4, 8 give index 1, which is 1.
  ASSERT_EQ(CalculatePointCloudDensity(&line, &info, 2, density, &select), 0);
  EXPECT_DOUBLE_EQ(density, 1.0);
  EXPECT_NE(info.GetNNQuery(), nullptr);  // the caller's cache keeps its tree

  // Three neighbours counting the point itself: mean of the two nearest others.
  ASSERT_EQ(CalculatePointCloudDensity(&line, nullptr, 3, density, nullptr), 0);
  // x = 3 has others at 2, 3 and 4. The mean of the nearest two is 2.5.
  EXPECT_DOUBLE_EQ(density, 2.5);  // values 2, 1.5, 2.5, 5, 10
  ASSERT_EQ(CalculatePointListDensity(&list, 2, density), 0);
  EXPECT_DOUBLE_EQ(density, 2.5);
  // More neighbours than points: all of them.
  ASSERT_EQ(CalculatePointListDensity(&list, 10, density), 0);
  // For x = 0 the mean over all four others is (1 + 3 + 7 + 15) / 4 = 6.5. The lower median of the
  // five means is 6.25.
  EXPECT_DOUBLE_EQ(density, 6.25);  // values 6.5, 5.75, 5.25, 6.25, 12.25
}

TEST(PointCloudUtil, DensityRejectsCloudsTooSmallToMeasure) {
  LogCapture log;
  PointCloud one;
  one.InsertPoint(Vector3(1, 1, 1));
  PointCloudPointList oneList(&one);
  double density = -1;
  // One point has no other point to measure against.
  EXPECT_EQ(CalculatePointCloudDensity(&one, nullptr, 4, density, nullptr), -2);
  EXPECT_EQ(CalculatePointListDensity(&oneList, 4, density), -2);
  EXPECT_EQ(density, -1);
  PointCloud two;
  two.InsertPoint(Vector3(0, 0, 0));
  two.InsertPoint(Vector3(0, 3, 4));
  // A neighbour count of 1 in the cloud form is the point alone, logged as neighborCount 1.
  EXPECT_EQ(CalculatePointCloudDensity(&two, nullptr, 1, density, nullptr), -2);
  std::vector<int> none;
  EXPECT_EQ(CalculatePointCloudDensity(&two, nullptr, 2, density, &none), -2);
  EXPECT_EQ(CalculatePointCloudDensity(nullptr, nullptr, 2, density, nullptr), -2);
  EXPECT_EQ(CalculatePointListDensity(nullptr, 2, density), -2);
  // No failing call writes density.
  EXPECT_EQ(density, -1);
  EXPECT_EQ(log.Text(),
            "CalculatePointListDensity invalid pointCount: 1 neighborCount: 4\n"
            "CalculatePointListDensity invalid pointCount: 1 neighborCount: 4\n"
            "CalculatePointListDensity invalid pointCount: 2 neighborCount: 1\n"
            "CalculatePointListDensity: selectIndex is empty\n"
            "CalculatePointListDensity: invalid input\n"
            "CalculatePointListDensity: invalid input\n");
  // The two points are 5 apart, a 3-4-5 triangle.
  ASSERT_EQ(CalculatePointCloudDensity(&two, nullptr, 2, density, nullptr), 0);
  EXPECT_DOUBLE_EQ(density, 5.0);
}

TEST(PointCloudUtil, GridDensitySamplesFromAThousandPoints) {
  double density = -1;
  PointCloud small = FullGrid(37, 27, 0.5);  // 999 points: every point measured
  ASSERT_EQ(CalculateGridDensity(&small, density), 0);
  // Every neighbour in the grid is 0.5 away.
  EXPECT_DOUBLE_EQ(density, 0.5);

  // One row of 1000 points at x = i^2: point i lies 2i - 1 from its left neighbour. From
  // 1000 points on, about one in a hundred is measured (ids 99, 199, ..., 999): mean 1097.
  PointCloud row;
  row.InitGrid(1000, 1);
  for (int i = 0; i < 1000; ++i) row.SetGridCoord(i, 0, Vector3(double(i) * i, 0, 0));
  ASSERT_EQ(CalculateGridDensity(&row, density), 0);
  // Sampled gaps are 2i - 1 for i = 99, 199, ..., 999. Their mean is 2 * 549 - 1 = 1097.
  EXPECT_DOUBLE_EQ(density, 1097.0);
  row.InvalidateGrid(0, 0);  // 999 points: every one measured (point 999 moved to id 0)
  ASSERT_EQ(CalculateGridDensity(&row, density), 0);
  // This equals the mean of the gaps 2i - 1 for i from 2 to 999: a sum of 999² - 1 over 998
  // points.
  EXPECT_DOUBLE_EQ(density, (999.0 * 999 - 1) / 998);

  PointCloud one;
  one.InitGrid(3, 3);
  one.SetGridCoord(1, 1, Vector3(0, 0, 0));
  LogCapture log;
  // A lone valid point still succeeds, with density 0 and a warning.
  ASSERT_EQ(CalculateGridDensity(&one, density), 0);
  EXPECT_EQ(density, 0.0);
  density = -1;
  PointCloud none;
  none.InitGrid(3, 3);
  // A grid with no valid cell fails, and density keeps its -1.
  EXPECT_EQ(CalculateGridDensity(&none, density), -2);
  EXPECT_EQ(CalculateGridDensity(nullptr, density), -2);
  EXPECT_EQ(density, -1);
  EXPECT_EQ(log.Text(),
            "CalculateGridDensity: warning, validGridCount=1\n"
            "CalculateGridDensity: there is no valid grid point 0\n"
            "CalculateGridDensity: invalid input pointCloud == NULL\n");
}

TEST(PointCloudUtil, BoundingBoxOfACloudMatchesTheGenericListReading) {
  // A PointCloud's own list is read directly; any other list goes point by point through the
  // interface. Both must give the same box bit for bit, posed or not.
  PointCloud cloud;
  std::vector<int> all;
  for (int i = 0; i < 500; ++i) {
    cloud.InsertPoint(Vector3(std::sin(i * 0.37) * 123.4, std::cos(i * 0.11) * 56.7 - i * 0.3,
                              std::sin(i * 1.3) * 9.87 + 400));
    all.push_back(i);
  }
  Matrix4x4 pose;
  // Rotation and translation together exercise the posed path. The transformed coordinates are not
  // integral, so any difference in evaluation order would show.
  pose.GenerateUnitQuaternionRotation(0.1, -0.3, 0.2, 0.9);
  pose.SetValue(0, 3, 12.5);
  pose.SetValue(2, 3, -3.25);
  PointCloudPointList direct(&cloud);
  // The sampled list covers every id but is not the cloud's own list, so it is read through the
  // generic path.
  SampledPointList generic(&cloud, &all);
  const Matrix4x4* transforms[] = {nullptr, &pose};
  for (const Matrix4x4* transform : transforms) {
    Vector3 lo1, hi1, lo2, hi2;
    ASSERT_EQ(CalculatePointListBoundingBox(&direct, transform, lo1, hi1), 0);
    ASSERT_EQ(CalculatePointListBoundingBox(&generic, transform, lo2, hi2), 0);
    for (int c = 0; c < 3; ++c) {
      // Exact equality, not EXPECT_NEAR: the two readings must round identically.
      EXPECT_EQ(lo1[c], lo2[c]) << c;
      EXPECT_EQ(hi1[c], hi2[c]) << c;
    }
  }
}
