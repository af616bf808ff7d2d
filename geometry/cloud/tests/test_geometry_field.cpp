#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "geometry/cloud/GeometryField.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

TEST(FieldFlatness, PointListForm) {
  PointCloud plane = cloudfix::Plane(5, 5, 1.0, true);
  PointCloudPointList list(&plane);
  std::vector<double> values;
  // A neighbour count above the point count is clipped.
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&list, nullptr, 100, values));
  ASSERT_EQ(25u, values.size());
  for (double v : values) EXPECT_EQ(0.0, v);

  // Along the roof's ridge the normals differ by 60 degrees: |cos| = 0.5 for the far side.
  PointCloud roof = cloudfix::Roof(4, 5, 1.0);
  PointCloudPointList roofList(&roof);
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&roofList, nullptr, 9, values));
  double ridge = 0, flank = 1;
  for (int i = 0; i < roof.GetPointCount(); ++i) {
    double x = roof.GetPointCoord(i).x;
    if (x == 0) ridge = std::max(ridge, values[i]);
    if (std::fabs(x) >= 4) flank = std::min(flank, values[i]);
  }
  EXPECT_GT(ridge, 0.1);
  EXPECT_NEAR(0.0, flank, 1e-7);

  // Without normals every normal reads as zero: every value is 1.
  PointCloud bare = cloudfix::Plane(3, 3, 1.0, false);
  PointCloudPointList bareList(&bare);
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&bareList, nullptr, 4, values));
  for (double v : values) EXPECT_EQ(1.0, v);

  LogCapture log;
  std::vector<double> untouched{5};
  PointCloud empty;
  PointCloudPointList emptyList(&empty);
  EXPECT_EQ(-2, GeometryField::CalculateFlatness(static_cast<const IPointList*>(nullptr), nullptr, 9, untouched));
  EXPECT_EQ(-2, GeometryField::CalculateFlatness(&emptyList, nullptr, 9, untouched));
  EXPECT_EQ(-2, GeometryField::CalculateFlatness(&list, nullptr, 0, untouched));
  EXPECT_EQ(std::vector<double>{5}, untouched);
  std::string text = log.Text();
  EXPECT_TRUE(cloudfix::Contains(text, "CalculateFlatness: invalid input"));
  EXPECT_TRUE(cloudfix::Contains(text, "CalculateFlatness invalid pointCount: 0"));
  EXPECT_TRUE(cloudfix::Contains(text, "CalculateFlatness: invalid neighborCount 0"));
}

TEST(FieldFlatness, GridForm) {
  // 2 x 2, normals (0,0,1) on row 0 and (1,0,0) on row 1: the edges in the last column and
  // the last row are never summed.
  PointCloud g(true, false, true);
  g.InitGrid(2, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      g.SetGridCoord(x, y, Vector3(x, y, 0));
      g.SetGridNormal(x, y, y == 0 ? Vector3(0, 0, 1) : Vector3(1, 0, 0));
    }
  }
  std::vector<double> values;
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&g, values));
  ASSERT_EQ(4u, values.size());
  EXPECT_EQ(0.5, values[0]);
  EXPECT_EQ(REAL_TOL, values[1]);
  EXPECT_EQ(1.0, values[2]);
  EXPECT_EQ(REAL_TOL, values[3]);

  // 3 x 3 with the centre's four neighbours invalid, and one invalid corner.
  PointCloud h(true, false, true);
  h.InitGrid(3, 3);
  for (int c : {0, 4, 6, 8}) {
    h.SetGridCoord(c % 3, c / 3, Vector3(c % 3, c / 3, 0));
    h.SetGridNormal(c % 3, c / 3, Vector3(0, 0, 1));
  }
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&h, values));
  EXPECT_EQ(REAL_TOL, values[4]);
  for (int c : {1, 2, 3, 5, 7}) EXPECT_EQ(-1.0, values[c]) << c;

  // A frame-sized grid with holes: the direct reading and the interface give the same values.
  PointCloud frame(true, false, true);
  frame.InitGrid(64, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) {
      if ((x * 7 + y * 3) % 11 == 0) continue;
      frame.SetGridCoord(x, y, Vector3(x, y, 1));
      Vector3 n(std::sin(x * 0.1), std::cos(y * 0.2), 1);
      n.Normalise();
      frame.SetGridNormal(x, y, n);
    }
  }
  cloudfix::InterfaceOnlyCloud viaInterface(frame);
  std::vector<double> direct, virt;
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&frame, direct));
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&viaInterface, virt));
  EXPECT_EQ(direct, virt);

  PointCloud one(true, false, true);
  one.InitGrid(1, 1);
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&one, values));
  EXPECT_EQ(std::vector<double>{-1.0}, values);
  one.SetGridCoord(0, 0, Vector3(0, 0, 0));
  ASSERT_EQ(0, GeometryField::CalculateFlatness(&one, values));
  EXPECT_EQ(std::vector<double>{REAL_TOL}, values);

  LogCapture log;
  PointCloud none;
  EXPECT_EQ(-2, GeometryField::CalculateFlatness(&none, values));
  EXPECT_EQ(-2, GeometryField::CalculateFlatness(static_cast<const IGridPointCloud*>(nullptr), values));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "CalculateFlatness: width < 1 || height < 1 "));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "CalculateFlatness: invalid input: pointCloud == NULL"));
}

TEST(FieldLFSH, HistogramBins) {
  const double r = 2.0;
  // Point 0 with one neighbour on its tangent plane at distance r with the same normal; point 2
  // alone; point 3 tilted so that its neighbour's normal has cosine 0.9 (below 0.94).
  PointCloud c;
  c.SetHasNormal(true);
  c.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  c.InsertPoint(Vector3(r, 0, 0), Vector3(0, 0, 1));
  c.InsertPoint(Vector3(50, 0, 0), Vector3(0, 0, 1));
  c.InsertPoint(Vector3(-1, 0, 0), Vector3(std::sqrt(1 - 0.81), 0, 0.9));
  PointCloudPointList list(&c);
  std::vector<int> index{2, 0};
  std::vector<double> d;
  ASSERT_EQ(0, GeometryField::CalculateLFSH(&list, r, false, d, &index));
  ASSERT_EQ(44u, d.size());
  for (int b = 0; b < 21; ++b) EXPECT_EQ(0.0, d[b]) << b;
  EXPECT_EQ(1.0, d[21]);
  // Point 0 has neighbours 1 (plane, distance r, cosine 1) and 3 (distance 1, cosine 0.9).
  const double* h = &d[22];
  EXPECT_NEAR(3.0, std::accumulate(h, h + 22, 0.0), 1e-12);
  EXPECT_NEAR(1.0, h[5] + h[6], 1e-12);          // both depths 0: x = 5.5, split evenly
  EXPECT_NEAR(0.5, h[5], 1e-12);
  EXPECT_NEAR(0.5, h[15], 1e-12);                // neighbour 1 at x = 3 exactly
  EXPECT_NEAR(0.5, h[13] + h[14], 1e-12);        // neighbour 3 at x = 1.5
  EXPECT_NEAR(0.5, h[21], 1e-12);                // cosine 1
  EXPECT_NEAR(0.5, h[16], 1e-12);                // cosine 0.9 <= 0.94

  // Keeping the sign, a neighbour below the tangent plane lands in the lower depth bins.
  PointCloud s;
  s.SetHasNormal(true);
  s.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  s.InsertPoint(Vector3(0.5, 0, -0.5), Vector3(0, 0, 1));
  PointCloudPointList slist(&s);
  ASSERT_EQ(0, GeometryField::CalculateLFSH(&slist, 1.0, true, d, nullptr));
  ASSERT_EQ(44u, d.size());
  EXPECT_EQ(1.0, d[0]);   // x = (-0.5 + 0.3) / (0.6 / 11) < 0
  ASSERT_EQ(0, GeometryField::CalculateLFSH(&slist, 1.0, false, d, nullptr));
  EXPECT_EQ(1.0, d[11]);  // |a| = 0.5 > 0.3
  EXPECT_NEAR(0.5, d[13], 1e-12);  // tangential component 0.5 / (1/3) = 1.5
  EXPECT_NEAR(0.5, d[14], 1e-12);
}

TEST(FieldLFSH, InvalidInput) {
  PointCloud c = cloudfix::Plane(3, 3, 1.0, true);
  PointCloudPointList list(&c);
  std::vector<double> d{7};
  LogCapture log;
  EXPECT_EQ(-2, GeometryField::CalculateLFSH(nullptr, 1.0, false, d, nullptr));
  EXPECT_EQ(-2, GeometryField::CalculateLFSH(&list, 0.0, false, d, nullptr));
  EXPECT_EQ(-2, GeometryField::CalculateLFSH(&list, -1.0, false, d, nullptr));
  EXPECT_EQ(std::vector<double>{7}, d);
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "CalculateLFSH: invalid input"));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "CalculateLFSH: invalid radius 0"));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "CalculateLFSH: invalid radius -1"));
}

TEST(FieldCameraDirection, NegatedMeanOfNormalDirections) {
  PointCloud c = cloudfix::Plane(4, 4, 1.0, true);
  for (int i = 0; i < 16; ++i) c.SetPointNormal(i, Vector3(0, 0, -1));
  Vector3 dir(5, 5, 5);
  ASSERT_EQ(0, EstimateCameraDirection(&c, nullptr, dir));
  EXPECT_EQ(Vector3(0, 0, 1), dir);

  // One direction cell per normal direction: 15 copies of one and 1 of another count once each.
  for (int i = 0; i < 15; ++i) c.SetPointNormal(i, Vector3(0, 0, -1));
  c.SetPointNormal(15, Vector3(-1, 0, 0));
  ASSERT_EQ(0, EstimateCameraDirection(&c, nullptr, dir));
  EXPECT_NEAR(std::sqrt(0.5), dir.x, 1e-7);
  EXPECT_NEAR(std::sqrt(0.5), dir.z, 1e-7);
  std::vector<int> only{3};
  ASSERT_EQ(0, EstimateCameraDirection(&c, &only, dir));
  EXPECT_EQ(Vector3(0, 0, 1), dir);

  PointCloud empty;
  empty.SetHasNormal(true);
  ASSERT_EQ(0, EstimateCameraDirection(&empty, nullptr, dir));
  EXPECT_EQ(Vector3(0, 0, 0), dir);

  LogCapture log;
  PointCloud bare = cloudfix::Plane(2, 2, 1.0, false);
  EXPECT_EQ(-2, EstimateCameraDirection(&bare, nullptr, dir));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "EstimateCameraDirection: depthData == NULL || depthData->HasNormal() == false"));
}
