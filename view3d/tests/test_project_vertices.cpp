#include <gtest/gtest.h>

#include <osg/Viewport>

#include <vector>

#include "view3d/detail/ProjectVertices.h"

namespace {

using osgQt::detail::projectVertices;

// An orthographic window mapping: x and y are window pixels already, z maps 0..1000 to 0..1000
// window depth (zFar 1000, so the depth byte is z * 254 / 1000), w = 1.
osg::Matrixd pixelMapping() { return osg::Matrixd::identity(); }

cv::Mat project(const std::vector<osg::Vec3f>& v, const osg::Matrixd& m, int columns = 8,
                int rows = 6, double vx = 0, double vy = 0) {
  cv::Mat out;
  projectVertices(v.data(), v.size(), m, vx, vy, columns, rows, 1000.0f, out);
  return out;
}

int count(const cv::Mat& m, int value) {
  int n = 0;
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) n += m.at<int>(r, c) == value;
  }
  return n;
}

TEST(ProjectVertices, NearestByteWinsAndTheEarlierStaysOnATie) {
  // Vertices 0 and 1 share pixel (2, 3) at depths 500 and 300 (bytes 127 and 76): 1 wins.
  // Vertices 2 and 3 share (5, 1) at depths 400.0 and 400.5: one byte (101), 2 stays.
  // Vertex 4 sits at (0.5, 0.5), vertex 5 at row 5 column 7 (the last pixel).
  const std::vector<osg::Vec3f> v = {{2.5f, 3.5f, 500}, {2.2f, 3.9f, 300}, {5.1f, 1.1f, 400},
                                     {5.9f, 1.9f, 400.5f}, {0.5f, 0.5f, 10}, {7.9f, 5.9f, 999}};
  const cv::Mat out = project(v, pixelMapping());
  ASSERT_EQ(out.type(), CV_32SC1);
  EXPECT_EQ(out.rows, 6);
  EXPECT_EQ(out.cols, 8);
  EXPECT_EQ(out.at<int>(3, 2), 1);
  EXPECT_EQ(out.at<int>(1, 5), 2);
  EXPECT_EQ(out.at<int>(0, 0), 4);
  EXPECT_EQ(out.at<int>(5, 7), 5);
  EXPECT_EQ(count(out, -1), 6 * 8 - 4);
}

TEST(ProjectVertices, SkippedVerticesLeaveTheImage) {
  struct Case {
    const char* what;
    osg::Vec3f v;
    osg::Matrixd m;
  };
  // w = -z + 1000: vertices at z > 1000 have w < 0 (behind the camera).
  osg::Matrixd behind = osg::Matrixd::identity();
  behind(2, 3) = -1;
  behind(3, 3) = 1000;
  const Case cases[] = {
      {"right of the window", {8.0f, 2, 10}, pixelMapping()},
      {"above the window", {3, 6.0f, 10}, pixelMapping()},
      {"left beyond one pixel", {-1.0f, 2, 10}, pixelMapping()},
      {"negative window depth", {3, 3, -0.5f}, pixelMapping()},
      {"w below zero", {3000, 3000, 1500}, behind},
      {"w zero", {3, 3, 1000}, behind},
      {"not a number", {3, 3, std::nanf("")}, pixelMapping()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(count(project({c.v}, c.m), -1), 6 * 8);
  }
  // Truncation towards zero keeps a position just left of the window in column 0, and the
  // depth byte saturates at 254 beyond the far plane (still nearer than the empty 255).
  const cv::Mat edge = project({{-0.5f, 2.5f, 10}, {4.5f, 4.5f, 5000}}, pixelMapping());
  EXPECT_EQ(edge.at<int>(2, 0), 0);
  EXPECT_EQ(edge.at<int>(4, 4), 1);
}

// A perspective mapping as the view builds it: vertex -> view -> projection -> window, the
// viewport offset taken back out of the pixel position.
TEST(ProjectVertices, PerspectiveThroughAnOffsetViewport) {
  osg::ref_ptr<osg::Viewport> vp = new osg::Viewport(10, 20, 640, 480);
  const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, -1), osg::Vec3d(0, 1, 0));
  const osg::Matrixd proj = osg::Matrixd::perspective(60, 640.0 / 480, 1, 1000);
  const osg::Matrixd m = view * proj * vp->computeWindowMatrix();
  // The point straight ahead falls on the viewport's centre pixel; one behind is skipped.
  const cv::Mat out = project({{0, 0, -100}, {0, 0, 100}}, m, 640, 480, 10, 20);
  EXPECT_EQ(out.at<int>(240, 320), 0);
  EXPECT_EQ(count(out, -1), 640 * 480 - 1);
}

}  // namespace
