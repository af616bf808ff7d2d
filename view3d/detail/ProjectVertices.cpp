#include "view3d/detail/ProjectVertices.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace osgQt::detail {

void projectVertices(const osg::Vec3f* vertices, size_t count, const osg::Matrixd& toWindow,
                     double viewportX, double viewportY, int columns, int rows, float zFar,
                     cv::Mat& indices) {
  indices.create(std::max(rows, 0), std::max(columns, 0), CV_32SC1);
  if (rows <= 0 || columns <= 0) return;
  int32_t* out = indices.ptr<int32_t>();
  // A plain fill: cv::Mat::setTo's generic path cost more than the rest of a small cloud.
  std::fill_n(out, size_t(rows) * columns, -1);
  if (!vertices) return;
  std::vector<uint8_t> depth(size_t(rows) * columns, 255);
  // Single precision throughout: the window positions are compared in whole pixels.
  float m[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m[r][c] = float(toWindow(r, c));
  }
  const float vx = float(viewportX), vy = float(viewportY);
  const float depthScale = 254.0f / zFar;
  for (size_t i = 0; i < count; ++i) {
    const osg::Vec3f& v = vertices[i];
    const float w = v.x() * m[0][3] + v.y() * m[1][3] + v.z() * m[2][3] + m[3][3];
    const float z = v.x() * m[0][2] + v.y() * m[1][2] + v.z() * m[2][2] + m[3][2];
    if (!(w > 0) || !(z >= 0)) continue;
    const float x = v.x() * m[0][0] + v.y() * m[1][0] + v.z() * m[2][0] + m[3][0];
    const float y = v.x() * m[0][1] + v.y() * m[1][1] + v.z() * m[2][1] + m[3][1];
    const float fc = x / w - vx, fr = y / w - vy;
    // Truncation towards zero: a position just left of or below the window (above -1) lands
    // in column or row 0.
    if (!(fc > -1 && fc < columns && fr > -1 && fr < rows)) continue;
    const size_t pixel = size_t(int(fr)) * columns + size_t(int(fc));
    const uint8_t d = uint8_t(int(std::min(z * depthScale, 254.0f)));
    if (d < depth[pixel]) {
      depth[pixel] = d;
      out[pixel] = int32_t(i);
    }
  }
}

}  // namespace osgQt::detail
