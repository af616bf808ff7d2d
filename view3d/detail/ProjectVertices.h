#pragma once

// Internal to view3d: the arithmetic of projecting vertices into window pixels.

#include <osg/Matrixd>
#include <osg/Vec3f>
#include <opencv2/core/mat.hpp>

#include <cstddef>

namespace osgQt::detail {

// Writes into indices (rows x columns of int32, made here, -1 everywhere first) the index of
// the nearest vertex whose window position (x, y, z, w) = (v, 1) * toWindow falls on each
// pixel: column int(x / w - viewportX), row int(y / w - viewportY) (single precision,
// truncated towards zero). Nearness is the depth byte min(z / zFar * 254, 254), z not divided
// by w; a smaller byte wins, the earlier vertex on a tie. Vertices with w <= 0 or z < 0 (behind
// the camera, in front of the near plane's mapping) or not a number are skipped.
void projectVertices(const osg::Vec3f* vertices, size_t count, const osg::Matrixd& toWindow,
                     double viewportX, double viewportY, int columns, int rows, float zFar,
                     cv::Mat& indices);

}  // namespace osgQt::detail
