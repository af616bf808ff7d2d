/*
 * Tests RIRWrapper's mesh helpers: the reconstruction quality level, ray-triangle and
 * point-in-triangle tests, vertex region growing, removal of small parts, vertex texture
 * coordinates and colours taken from an image, mesh sampling and a texture mask. Meshes are flat
 * unit grids from AddGrid, which can be placed side by side as separate parts with consecutive
 * ids. BoxCorners gives clouds of known extent for the quality rule. Each test compares results
 * with numbers worked out by hand and checks that missing or out-of-range input is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/MeshComponents.h"
#include "scan/slam/RIRWrapper.h"

namespace {

using QN::RIRWrapper;
using RIR::Vector3;

// An n x n vertex grid in the plane z = 0 (unit spacing), two triangles per cell; vertex
// (x, y) has id y * n + x. With offset, the ids start there (for a second part).
void AddGrid(RIR::TriMesh& mesh, int n, double x0 = 0) {
  // Reading the count first lets a second grid's ids follow straight after the first grid's.
  const int base = mesh.GetVertexCount();
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) mesh.InsertVertex(Vector3(x0 + x, y, 0));
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const int a = base + y * n + x;
      // Both triangles share the diagonal from a to a + n + 1, that is from (x, y) to (x + 1, y +
      // 1).
      mesh.InsertTriangle(a, a + 1, a + n + 1);
      mesh.InsertTriangle(a, a + n + 1, a + n);
    }
}

// A cloud holding the eight corners of a box of the given extents.
std::unique_ptr<RIR::PointCloud> BoxCorners(double ex, double ey, double ez) {
  auto cloud = std::make_unique<RIR::PointCloud>();
  // Bits 0, 1 and 2 of i choose 0 or the extent on x, y and z, giving all eight corners once.
  for (int i = 0; i < 8; ++i)
    cloud->InsertPoint(Vector3(i & 1 ? ex : 0, i & 2 ? ey : 0, i & 4 ? ez : 0));
  return cloud;
}

// Each case gives an extent and a density; a density below 0.5 is first raised to 0.5.
TEST(FacadeMeshQuality, LevelRuleByExtentAndDensity) {
  struct Case {
    double extent, density;
    int level;
  } cases[] = {
      {100, 1, 3},    // factor 100
      {200, 1, 4},    // factor 200
      {1001, 1, 6},   // factor 1001
      {100, 0.1, 4},  // density raised to 0.5: factor 200
      {300, 1, 4}, {1000, 1, 5}, {120, 1, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RIRWrapper::CalcMeshReconstructQuality(c.extent, c.density), c.level)
        << c.extent << " at " << c.density;
}

TEST(FacadeMeshQuality, RealLevelFromTheTwoLargestExtents) {
  auto box = BoxCorners(200, 100, 50);
  // With density 1 the level is floor((log2(200) - 4) * 100) / 100: log2(200) is about 7.644, so
  // 3.644 truncates to 3.64.
  EXPECT_DOUBLE_EQ(RIRWrapper::CalcMeshReconstructQuality2(box.get(), nullptr, 1.0, 5, 1, 6),
                   3.64);
  // The largest extent counts at most three times the second: 300, not 900.
  auto long_box = BoxCorners(50, 900, 100);
  EXPECT_DOUBLE_EQ(
      RIRWrapper::CalcMeshReconstructQuality2(long_box.get(), nullptr, 1.0, 5, 1, 6),
      std::floor((std::log2(300.0) - 4) * 100) / 100);
  // log2(2) - 4 = -3, but the result is 1.0, so small boxes do not go below 1.
  auto tiny = BoxCorners(2, 1, 1);
  EXPECT_DOUBLE_EQ(RIRWrapper::CalcMeshReconstructQuality2(tiny.get(), nullptr, 1.0, 5, 1, 6), 1.0);
}

TEST(FacadeMeshQuality, SmallDensitiesAreComputedNotUsed) {
  auto box = BoxCorners(200, 100, 50);
  // A density of 0.002 is used as given: 200 / 0.002 = 100000.
  EXPECT_DOUBLE_EQ(RIRWrapper::CalcMeshReconstructQuality2(box.get(), nullptr, 0.002, 5, 1, 6),
                   std::floor((std::log2(200 / 0.002) - 4) * 100) / 100);
  // A density of 0 and one of 0.0005 both give this value, computed from the cloud rather than
  // taken from the argument.
  const double computed = RIRWrapper::CalcMeshReconstructQuality2(box.get(), nullptr, 0, 5, 1, 6);
  EXPECT_DOUBLE_EQ(RIRWrapper::CalcMeshReconstructQuality2(box.get(), nullptr, 0.0005, 5, 1, 6),
                   computed);
  EXPECT_NE(computed, std::floor((std::log2(200 / 0.0005) - 4) * 100) / 100);
  // The integer form clamps the rule's result to at least 1.
  EXPECT_GE(RIRWrapper::CalcMeshReconstructQuality(box.get(), nullptr, 5), 3);
}

TEST(FacadeTriangleTests, RayHitsFromBothSidesAndMissesWhenParallel) {
  const Vector3 c0(0, 0, 0), c1(1, 0, 0), c2(0, 1, 0);
  double t = -7, u = -7, v = -7;
  // t is measured along the direction; u and v are the weights of c1 and c2. Straight down from
  // (0.25, 0.25, 1): t = 1, u = v = 0.25.
  ASSERT_TRUE(RIRWrapper::IntersectRayTriangle(Vector3(0.25, 0.25, 1), Vector3(0, 0, -1), c0, c1,
                                               c2, &t, &u, &v));
  EXPECT_NEAR(t, 1, 1e-6);
  EXPECT_NEAR(u, 0.25, 1e-6);
  EXPECT_NEAR(v, 0.25, 1e-6);
  ASSERT_TRUE(RIRWrapper::IntersectRayTriangle(Vector3(0.25, 0.25, -2), Vector3(0, 0, 1), c0, c1,
                                               c2, &t, &u, &v));
  EXPECT_NEAR(t, 2, 1e-6);
  // Behind the origin still counts, with a negative t.
  ASSERT_TRUE(RIRWrapper::IntersectRayTriangle(Vector3(0.25, 0.25, -2), Vector3(0, 0, -1), c0,
                                               c1, c2, &t, &u, &v));
  EXPECT_NEAR(t, -2, 1e-6);
  // Parallel: no hit, outputs untouched.
  t = u = v = -7;
  // The direction lies in the triangle's plane, so there is no hit and no output is written.
  EXPECT_FALSE(RIRWrapper::IntersectRayTriangle(Vector3(0, 0, 1), Vector3(1, 0, 0), c0, c1, c2,
                                                &t, &u, &v));
  EXPECT_EQ(t, -7);
  EXPECT_EQ(u, -7);
  // Through a corner: u equals the determinant.
  ASSERT_TRUE(RIRWrapper::IntersectRayTriangle(Vector3(1, 0, 1), Vector3(0, 0, -1), c0, c1, c2,
                                               &t, &u, &v));
  EXPECT_NEAR(u, 1, 1e-6);
  EXPECT_NEAR(v, 0, 1e-6);
  // Outside.
  EXPECT_FALSE(RIRWrapper::IntersectRayTriangle(Vector3(1, 1, 1), Vector3(0, 0, -1), c0, c1, c2,
                                                &t, &u, &v));
}

TEST(FacadeTriangleTests, PointInTriangleCountsCornersAndEdges) {
  Vector3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  // Corners, edge midpoints and an inner point all count as inside, so the test includes the
  // boundary.
  Vector3 inside[] = {a, b, c, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(1, 1, 0),
                      Vector3(0.5, 0.5, 0)};
  for (Vector3& p : inside) EXPECT_TRUE(RIRWrapper::PointInTriangle(a, b, c, p)) << p[0] << p[1];
  // Points just 0.01 past each edge are outside.
  Vector3 outside[] = {Vector3(1.01, 1, 0), Vector3(-0.01, 1, 0), Vector3(1, -0.01, 0)};
  for (Vector3& p : outside) EXPECT_FALSE(RIRWrapper::PointInTriangle(a, b, c, p));
}

TEST(FacadeRegions, ConnectedRegionGrowsBreadthFirstPerSeed) {
  RIR::TriMesh mesh;
  AddGrid(mesh, 3);      // ids 0..8
  AddGrid(mesh, 2, 10);  // ids 9..12
  // Seed 4 is given twice and seed 9 lies in the second grid, whose ids are 9 to 12.
  std::vector<int> seeds{4, 4, 9}, region;
  ASSERT_TRUE(RIRWrapper::CalcConnectedRegionBySeeds(&mesh, nullptr, &seeds, &region));
  // 9 + 4 = 13: the repeated seed adds no vertex twice.
  ASSERT_EQ(region.size(), 13u);
  EXPECT_EQ(region.front(), 4);
  EXPECT_EQ(region[9], 9);  // the second part starts after the whole first
  std::vector<int> none;
  // Empty seeds succeed and leave the region empty, even though it held the last result.
  ASSERT_TRUE(RIRWrapper::CalcConnectedRegionBySeeds(&mesh, nullptr, &none, &region));
  EXPECT_TRUE(region.empty());
  EXPECT_FALSE(RIRWrapper::CalcConnectedRegionBySeeds(&mesh, nullptr, nullptr, &region));
}

TEST(FacadeRegions, ClosedRegionStopsAtColouredVertices) {
  RIR::TriMesh mesh;
  AddGrid(mesh, 5);
  std::vector<int> region, boundary;
  // 12 is the centre vertex (2, 2) of the 5 x 5 grid.
  EXPECT_FALSE(RIRWrapper::CalcClosedRegionByColor(&mesh, nullptr, 12, &region, &boundary))
      << "needs vertex colours";
  mesh.SetHasVertexColor(true);
  ASSERT_TRUE(RIRWrapper::CalcClosedRegionByColor(&mesh, nullptr, 12, &region, &boundary));
  // With colours enabled but none set, nothing stops the growth.
  EXPECT_EQ(region.size(), 25u);  // a black mesh: the whole part
  EXPECT_TRUE(boundary.empty());

  // A coloured ring around the centre encloses it; the boundary is what the growth reached
  // (the centre's one-ring: the grid's diagonals run from (x, y) to (x + 1, y + 1)).
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 3; ++x)
      if (x != 2 || y != 2) mesh.SetVertexColor(y * 5 + x, Vector3(0, 0.5, 0));
  ASSERT_TRUE(RIRWrapper::CalcClosedRegionByColor(&mesh, nullptr, 12, &region, &boundary));
  EXPECT_EQ(boundary, (std::vector<int>{6, 7, 11, 13, 17, 18}));
  // The centre plus its six boundary neighbours make 7.
  EXPECT_EQ(region.size(), 7u);
}

TEST(FacadeRegions, FaceVertexOfARepeatedSeedOnce) {
  RIR::TriMesh mesh;
  AddGrid(mesh, 3);
  std::vector<int> seeds{0, 0}, out;
  ASSERT_TRUE(RIRWrapper::GetAllFaceVertex(&mesh, nullptr, &seeds, &out));
  // Vertex 0 lies on triangles (0, 1, 4) and (0, 4, 3), so the output is 0, 1, 3 and 4, each
  // listed once although the seed is repeated.
  EXPECT_EQ(out, (std::vector<int>{0, 1, 3, 4}));
}

TEST(FacadeRegions, SeedsOutsideTheMeshAreRefused) {
  RIR::TriMesh mesh;
  AddGrid(mesh, 3);
  mesh.SetHasVertexColor(true);
  std::vector<int> out{42}, boundary;
  // 9 is one past the last id of the 3 x 3 grid, and -1 is below the first.
  for (int bad : {9, -1}) {
    std::vector<int> seeds{0, bad};
    EXPECT_FALSE(RIRWrapper::CalcConnectedRegionBySeeds(&mesh, nullptr, &seeds, &out));
    EXPECT_FALSE(RIRWrapper::GetAllFaceVertex(&mesh, nullptr, &seeds, &out));
    EXPECT_FALSE(RIRWrapper::CalcClosedRegionByColor(&mesh, nullptr, bad, &out, &boundary));
  }
}

TEST(FacadeMeshEdit, RemoveIsolationKeepsAOnePartMeshAndDropsSmallParts) {
  RIR::TriMesh mesh;
  AddGrid(mesh, 6);
  // A mesh of one part is kept whole at any ratio.
  ASSERT_TRUE(RIRWrapper::RemoveIsolation(&mesh, 0.5f, nullptr));
  EXPECT_EQ(mesh.GetVertexCount(), 36);
  AddGrid(mesh, 2, 20);  // 2 of 52 triangles
  // The added part holds 2 of the 52 triangles, about 3.8 %. It is removed at 0.1, while the
  // 36-vertex grid with 50 triangles stays.
  ASSERT_TRUE(RIRWrapper::RemoveIsolation(&mesh, 0.1f, nullptr));
  EXPECT_EQ(mesh.GetVertexCount(), 36);
  EXPECT_EQ(RIR::testsupport::ComponentCount(mesh), 1);
}

TEST(FacadeMeshEdit, VertexTexCoordsAndColoursFromTheImage) {
  RIR::TriMesh mesh;
  AddGrid(mesh, 2);  // triangles (0, 1, 3), (0, 3, 2)
  // Without triangle texture coordinates there is nothing to copy to the vertices.
  EXPECT_FALSE(RIRWrapper::SetMeshVertexTexCoordByFaceTexCoord(&mesh));
  mesh.SetHasTriangleTexCoord(true);
  mesh.SetTriangleTexcoord(0, 0, Vector3(0.5, 0.5, 0));
  mesh.SetTriangleTexcoord(0, 1, Vector3(1.0, 0.0, 0));   // u = 1: the last column
  mesh.SetTriangleTexcoord(0, 2, Vector3(1.0, 1.0, 0));   // v = 1: the last row
  mesh.SetTriangleTexcoord(1, 0, Vector3(-0.5, 0.0, 0));  // the last triangle wins vertex 0
  mesh.SetTriangleTexcoord(1, 1, Vector3(1.0, 1.0, 0));
  mesh.SetTriangleTexcoord(1, 2, Vector3(0.0, -2.0, 0));  // negative: first row and column
  cv::Mat image(4, 4, CV_8UC3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b(10 * y, 0, 10 * x);
  // Coordinates outside 0..1 are clamped to the image, and 1 maps to the last row or column.
  // Vertex 2's (0, -2) reads pixel (0, 0), and vertex 3's (1, 1) reads pixel (3, 3), giving 30 and
  // 30.
  ASSERT_TRUE(RIRWrapper::SetMeshVertexColor(&mesh, image));
  ASSERT_TRUE(mesh.HasVertexTexCoord());
  EXPECT_EQ(mesh.GetVertexTexcoord(0)[0], -0.5);
  // Colours are stored in 0..1, so they are scaled by 255 for comparison.
  auto rgb = [&](int v) { return mesh.GetVertexColor(v) * 255.0; };
  EXPECT_NEAR(rgb(0)[0], 0, 1e-9);  // red = column 0
  EXPECT_NEAR(rgb(0)[2], 0, 1e-9);  // blue = row 0
  EXPECT_NEAR(rgb(1)[0], 30, 1e-9);
  EXPECT_NEAR(rgb(1)[2], 0, 1e-9);
  EXPECT_NEAR(rgb(3)[0], 30, 1e-9);
  EXPECT_NEAR(rgb(3)[2], 30, 1e-9);
  EXPECT_NEAR(rgb(2)[0], 0, 1e-9);
  EXPECT_NEAR(rgb(2)[2], 0, 1e-9);

  cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(51));
  ASSERT_TRUE(RIRWrapper::SetMeshVertexColor(&mesh, grey));
  // A one-channel image is read as grey: 51 / 255 = 0.2.
  EXPECT_NEAR(mesh.GetVertexColor(2)[1], 0.2, 1e-9);
}

TEST(FacadeMeshEdit, SampleTriMeshKeepsTheMeshAndItsColours) {
  RIR::TriMesh mesh;
  AddGrid(mesh, 3);
  mesh.SetHasVertexColor(true);
  mesh.SetVertexColor(4, Vector3(0.1, 0.2, 0.3));
  // 9 is refused on the 3 x 3 grid, while 4 is accepted below.
  EXPECT_FALSE(RIRWrapper::SampleTriMesh(&mesh, 9));
  EXPECT_FALSE(RIRWrapper::SampleTriMesh(nullptr, 1));
  ASSERT_TRUE(RIRWrapper::SampleTriMesh(&mesh, 4));
  // The grid's 9 vertices and 8 triangles stay as they were, and so does vertex 4's colour.
  EXPECT_EQ(mesh.GetVertexCount(), 9);
  EXPECT_EQ(mesh.GetTriangleCount(), 8);
  EXPECT_EQ(mesh.GetVertexColor(4)[2], 0.3);
}

TEST(FacadeMeshEdit, ClosedRegionMaskMarksEdgesAndTheColourRange) {
  cv::Mat image(32, 32, CV_8UC3, cv::Scalar(20, 20, 20));
  cv::Mat mask;
  ASSERT_TRUE(RIRWrapper::ProcessTextrueForClosedRegion(image, mask, false, cv::Vec3b(0, 0, 0),
                                                        cv::Vec3b(255, 255, 255), 50, 150));
  // With the flag off and a flat image, no pixel is marked.
  EXPECT_EQ(cv::countNonZero(mask), 0);  // flat: no edge
  // With the flag on, every pixel whose channels all lie strictly between the two bounds is
  // marked; 20 lies between 10 and 30.
  ASSERT_TRUE(RIRWrapper::ProcessTextrueForClosedRegion(image, mask, true, cv::Vec3b(10, 10, 10),
                                                        cv::Vec3b(30, 30, 30), 50, 150));
  EXPECT_EQ(cv::countNonZero(mask), 32 * 32);
  // Strict bounds: a channel equal to a bound is outside the range.
  ASSERT_TRUE(RIRWrapper::ProcessTextrueForClosedRegion(image, mask, true, cv::Vec3b(20, 10, 10),
                                                        cv::Vec3b(30, 30, 30), 50, 150));
  EXPECT_EQ(cv::countNonZero(mask), 0);
  // A step edge is marked and widened by the dilation.
  image(cv::Rect(16, 0, 16, 32)).setTo(cv::Scalar(200, 200, 200));
  ASSERT_TRUE(RIRWrapper::ProcessTextrueForClosedRegion(image, mask, false, cv::Vec3b(),
                                                        cv::Vec3b(), 50, 150));
  // Column 13 is three pixels from the step and is still marked after widening, while column 2 is
  // far from it.
  EXPECT_GT(mask.at<uint8_t>(10, 13), 0);
  EXPECT_EQ(mask.at<uint8_t>(10, 2), 0);
}

}  // namespace
