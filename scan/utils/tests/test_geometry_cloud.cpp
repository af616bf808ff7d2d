#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "geometry/foundation/PointCloud.h"
#include "scan/utils/Geometry.h"

using QN::Geometry;
using QN::st_vector3f;

namespace {

st_vector3f V(float x, float y, float z) { return st_vector3f{x, y, z}; }

RIR::Matrix4x4 Identity() {
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  return m;
}

// A 10 x 10 grid of points spaced 1 on z = depth, from (x0, y0); count points in all.
std::unique_ptr<RIR::PointCloud> Grid(int count, double x0, double y0, double depth = 0) {
  std::unique_ptr<RIR::PointCloud> c(new RIR::PointCloud());
  for (int i = 0; i < count; ++i) c->InsertPoint(RIR::Vector3(x0 + i % 10, y0 + i / 10, depth));
  return c;
}

TEST(GeometryCloud, ProjectionImageAndBand) {
  std::unique_ptr<RIR::PointCloud> few = Grid(99, 0, 0);
  cv::Mat image(3, 3, CV_8UC1, cv::Scalar(7));
  double mean = 5;
  int ox = -1, oy = -1;
  EXPECT_FALSE(Geometry::PointCloudProjectImage({few.get()}, Identity(), 2, 1, image, mean, ox,
                                                oy, 0));
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(image.rows, 3);
  EXPECT_EQ(ox, -1);
  few->InsertPoint(RIR::Vector3(9, 9, 0));
  ASSERT_TRUE(Geometry::PointCloudProjectImage({few.get()}, Identity(), 2, 1, image, mean, ox, oy,
                                               0));
  EXPECT_EQ(image.rows, 9 + 4);
  EXPECT_EQ(image.cols, 9 + 4);
  EXPECT_EQ(ox, 2);
  EXPECT_EQ(cv::countNonZero(image), 100);
  // The border rows stay empty; the footprint starts at the border.
  EXPECT_EQ(cv::countNonZero(image.row(0)) + cv::countNonZero(image.row(1)), 0);
  EXPECT_EQ(image.at<uint8_t>(2, 2), 255);

  // Two layers at depths 0 and 3 (mean 1.5): a band of 1 keeps neither, 2 both; 0 both.
  std::unique_ptr<RIR::PointCloud> near = Grid(100, 0, 0, 0), far = Grid(100, 0.5, 0, 3);
  const struct {
    float band;
    int marked;
  } bands[] = {{0, 200}, {1, 0}, {2, 200}, {1.5f, 0}};  // 1.5: strictly less only
  for (const auto& b : bands) {
    ASSERT_TRUE(Geometry::PointCloudProjectImage({near.get(), nullptr, far.get()}, Identity(), 1,
                                                 10, image, mean, ox, oy, b.band));
    EXPECT_DOUBLE_EQ(mean, 1.5);
    // The layers lie 5 pixels apart: every point its own pixel.
    EXPECT_EQ(cv::countNonZero(image), b.marked) << b.band;
  }
}

TEST(GeometryCloud, FootprintAreaAndOverlap) {
  // A single pixel closes to a point of no area; a 10 x 10 unit grid to about 9 x 9.
  std::unique_ptr<RIR::PointCloud> dot(new RIR::PointCloud());
  for (int i = 0; i < 100; ++i) dot->InsertPoint(RIR::Vector3(0, 0, 0));
  EXPECT_EQ(Geometry::CaclPointCloudProjectArea({dot.get()}, Identity(), 0, 3), 0.0);
  std::unique_ptr<RIR::PointCloud> grid = Grid(100, 0, 0);
  EXPECT_NEAR(Geometry::CaclPointCloudProjectArea({grid.get()}, Identity(), 0, 4), 81.0, 1e-9);
  EXPECT_NEAR(Geometry::CaclPointCloudProjectArea({grid.get()}, Identity(), 0, -3), 81.0, 1e-9);
  std::unique_ptr<RIR::PointCloud> sparse(new RIR::PointCloud());
  for (int i = 0; i < 100; ++i) sparse->InsertPoint(RIR::Vector3((i % 10) * 2, (i / 10) * 2, 0));
  // Kernel 2 becomes 3: the gaps of one pixel close.
  EXPECT_NEAR(Geometry::CaclPointCloudProjectArea({sparse.get()}, Identity(), 0, 2), 18 * 18,
              1e-9);
  EXPECT_EQ(Geometry::CaclPointCloudProjectArea({grid.get()}, Identity(), 0, 0), 81.0);
  EXPECT_EQ(Geometry::CaclPointCloudProjectArea({}, Identity(), 0, 3), 0.0);

  RIR::PointCloud probe;
  probe.InsertPoint(RIR::Vector3(5, 5, 0));    // on the footprint
  probe.InsertPoint(RIR::Vector3(50, 50, 0));  // far off
  probe.InsertPoint(RIR::Vector3(4.5, 3.5, 0));  // in a gap the closing fills
  std::vector<int> ids = {42};
  EXPECT_TRUE(
      Geometry::DetectOverlapPointsByProjectImage(probe, {grid.get()}, Identity(), 1, 2, ids));
  EXPECT_EQ(ids, (std::vector<int>{42, 0, 2}));
  std::unique_ptr<RIR::PointCloud> few = Grid(50, 0, 0);
  EXPECT_TRUE(
      Geometry::DetectOverlapPointsByProjectImage(probe, {few.get()}, Identity(), 1, 2, ids));
  EXPECT_EQ(ids.size(), 3u);
}

TEST(GeometryCloud, RangesClipsAndSlabs) {
  RIR::PointCloud line;
  for (float x : {-2.0f, 1.0f, 5.0f}) line.InsertPoint(RIR::Vector3(x, 0, 0));
  line.InsertPoint(RIR::Vector3(9, 3, 0));
  float mn = 0, mx = 0;
  Geometry::GetPointCloudProjectRange(line, V(0, 0, 0), V(1, 0, 0), mn, mx, 1);
  EXPECT_FLOAT_EQ(mn, -2);
  EXPECT_FLOAT_EQ(mx, 5);
  Geometry::GetPointCloudProjectRange(line, V(0, 0, 0), V(1, 0, 0), mn, mx, 0);
  EXPECT_FLOAT_EQ(mx, 9);  // no distance test
  Geometry::GetPointCloudProjectRange(line, {1, 7, -1}, V(0, 0, 0), V(1, 0, 0), mn, mx, 1);
  EXPECT_FLOAT_EQ(mn, 1);
  EXPECT_FLOAT_EQ(mx, 1);
  Geometry::GetPointCloudProjectRange(line, {}, V(0, 0, 0), V(1, 0, 0), mn, mx, 1);
  EXPECT_EQ(mn, 1e8f);
  EXPECT_EQ(mx, -1e8f);

  st_vector3f cross = V(7, 7, 7);
  const st_vector3f o = V(0, 0, 0), up = V(0, 0, 1);
  struct Clip {
    st_vector3f a, b;
    int expected;
  } clips[] = {{V(0, 0, 0), V(0, 0, 2), 0},   // a on the plane
               {V(0, 0, -2), V(0, 0, 0), 0},  // b on the plane
               {V(1, 1, 1), V(1, 1, 1), 0},   // zero length
               {V(0, 0, 1), V(5, 0, 1), 0},   // parallel
               {V(0, 0, -1), V(0, 0, 3), 1},  {V(0, 0, 3), V(0, 0, -1), 2}};
  for (const Clip& c : clips) {
    EXPECT_EQ(Geometry::ClipSegmentByPlane(c.a, c.b, o, up, cross), c.expected)
        << c.a.z << " " << c.b.z;
  }
  EXPECT_FLOAT_EQ(cross.z, 0);

  RIR::PointCloud src(true, false, false);
  for (int z = -3; z <= 3; ++z) src.InsertPoint(RIR::Vector3(z, 0, z), RIR::Vector3(0, 0, 1));
  RIR::PointCloud dst;
  dst.InsertPoint(RIR::Vector3(1, 1, 1));
  const RIR::Vector3 axis(1, 0, 0);
  ASSERT_TRUE(Geometry::FilterPointCloudByPlaneWithLimit(src, dst, RIR::Vector3(0, 0, 0),
                                                         RIR::Vector3(0, 0, 1), 2, &axis, -1, 2));
  ASSERT_EQ(dst.GetPointCount(), 4);  // z -1 .. 2: the limit and both bounds inclusive
  EXPECT_TRUE(dst.HasNormal());
  EXPECT_DOUBLE_EQ(dst.GetPointCoord(0).z, -1);
  // The normal's length scales the limit; a cloud filtered into itself keeps the slab.
  ASSERT_TRUE(Geometry::FilterPointCloudByPlaneWithLimit(src, src, RIR::Vector3(0, 0, 0),
                                                         RIR::Vector3(0, 0, 2), 2, nullptr, 0, 0));
  EXPECT_EQ(src.GetPointCount(), 3);

  RIR::PointCloud cut;
  for (int z = -2; z <= 2; ++z) cut.InsertPoint(RIR::Vector3(0, 0, z));
  std::vector<int> removed = {99}, before;
  ASSERT_TRUE(Geometry::ClipPointCloudByPlane(cut, removed, &before, RIR::Vector3(0, 0, 0),
                                              RIR::Vector3(0, 0, 1)));
  EXPECT_EQ(removed, (std::vector<int>{0, 1, 2}));  // the point on the plane goes too
  ASSERT_EQ(before.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(cut.GetPointCoord(i).z, before[i] - 2);
  ASSERT_TRUE(Geometry::ClipPointCloudByPlane(cut, removed, nullptr, RIR::Vector3(0, 0, -5),
                                              RIR::Vector3(0, 0, 1)));
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(cut.GetPointCount(), 2);
}

TEST(GeometryCloud, ResamplePolyline) {
  auto xs = [](const std::vector<st_vector3f>& v) {
    std::vector<float> out;
    for (const st_vector3f& p : v) out.push_back(p.x);
    return out;
  };
  const std::vector<st_vector3f> seg = {V(0, 0, 0), V(10, 0, 0)};
  std::vector<st_vector3f> out;
  EXPECT_EQ(Geometry::ResamplePoints(seg, 3, out), 5);
  EXPECT_EQ(xs(out), (std::vector<float>{0, 3, 6, 9, 10}));
  out.clear();
  EXPECT_EQ(Geometry::ResamplePoints(seg, 10, out), 2);
  EXPECT_EQ(xs(out), (std::vector<float>{0, 10}));
  // Across a corner the spacing is measured along the polyline.
  out.clear();
  EXPECT_EQ(Geometry::ResamplePoints({V(0, 0, 0), V(2, 0, 0), V(2, 5, 0)}, 3, out), 4);
  EXPECT_FLOAT_EQ(out[1].y, 1);
  EXPECT_FLOAT_EQ(out[2].y, 4);
  // A single point, a spacing of 0 and a negative one give copies.
  for (float spacing : {3.0f, 0.0f, -1.0f}) {
    const std::vector<st_vector3f> in =
        spacing == 3.0f ? std::vector<st_vector3f>{V(4, 0, 0)} : seg;
    out = {V(1, 1, 1), V(2, 2, 2), V(3, 3, 3)};
    EXPECT_EQ(Geometry::ResamplePoints(in, spacing, out), static_cast<int>(in.size()));
    EXPECT_EQ(xs(out), xs(in));
  }
  // The polyline as its own result: samples appended after it, as with a distinct result.
  std::vector<st_vector3f> self = seg;
  EXPECT_EQ(Geometry::ResamplePoints(self, 3, self), 7);
  EXPECT_EQ(xs(self), (std::vector<float>{0, 10, 0, 3, 6, 9, 10}));
}

}  // namespace
