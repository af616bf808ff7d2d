// Clouds against occupancy images, lines and planes; polyline resampling.

#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "scan/utils/Geometry.h"
#include "scan/utils/detail/Vec3f.h"

namespace QN {

using namespace vec3f;

// Draws the transformed clouds as white pixels on a black 8-bit image of their x-y plane, sized to
// the bounding box times scale plus border pixels per side; offsetX and offsetY shift scaled
// coordinates into it. Example: minX = -2, scale = 10, border = 16 gives offsetX = 36, so a point
// at x = -2 lands in column 16.
bool Geometry::PointCloudProjectImage(const std::vector<RIR::PointCloud*>& clouds,
                                      const RIR::Matrix4x4& transform, int border, int scale,
                                      cv::Mat& image, double& meanDepth, int& offsetX,
                                      int& offsetY, float depthBand) {
  meanDepth = 0.0;
  size_t total = 0;
  for (const RIR::PointCloud* c : clouds)
    if (c) total += static_cast<size_t>(c->GetPointCount());
  // Fewer than 100 points in all returns false with meanDepth zero and image left as it was; null
  // cloud pointers are skipped here and in both passes.
  if (total < 100) return false;
  // The matrix read once; an empty one maps every point to the origin, as TransformPoint does.
  double m[12] = {};
  if (!transform.IsEmpty()) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) m[4 * r + c] = transform.GetValue(r, c);
  }
  // Two passes over the transformed points (bounds, then pixels): transforming twice is
  // cheaper than keeping them.
  auto forEachPoint = [&](auto&& visit) {
    for (const RIR::PointCloud* c : clouds) {
      if (!c) continue;
      for (const RIR::Vector3f& f : c->GetCoordList())
        visit(RIR::TransformPointByRows(m, f.ToVector3()));
    }
  };
  double sumZ = 0.0;
  double minX = 99999999, minY = 99999999, maxX = -99999999, maxY = -99999999;
  forEachPoint([&](const RIR::Vector3& p) {
    sumZ += p.z;
    if (p.x < minX) minX = p.x;
    if (p.x > maxX) maxX = p.x;
    if (p.y < minY) minY = p.y;
    if (p.y > maxY) maxY = p.y;
  });
  // The mean depth covers every point, including those the band later leaves off the image.
  meanDepth = sumZ / static_cast<double>(total);
  offsetX = static_cast<int>(border - minX * scale);
  offsetY = static_cast<int>(border - minY * scale);
  // Sizes are truncated: with border 16 and scale 10, an x extent of 3.05 gives 30 + 32 = 62
  // columns.
  const int rows = static_cast<int>((maxY - minY) * scale) + 2 * border;
  const int cols = static_cast<int>((maxX - minX) * scale) + 2 * border;
  image = cv::Mat::zeros(rows, cols, CV_8UC1);
  const bool banded = depthBand > FLOAT_MIN;
  const double mean = meanDepth;
  const int ox = offsetX, oy = offsetY;
  forEachPoint([&](const RIR::Vector3& p) {
    // A depthBand of FLOAT_MIN or less draws every point; otherwise only points whose z lies
    // strictly within depthBand of the mean depth are drawn.
    if (banded && !(std::fabs(p.z - mean) < depthBand)) return;
    // std::round goes half away from zero.
    const int row = oy + static_cast<int>(std::round(p.y * scale));
    const int col = ox + static_cast<int>(std::round(p.x * scale));
    // Rounding can carry a point one pixel past the truncated size, most plainly when border is 0;
    // such points are dropped.
    if (row < 0 || col < 0 || row >= rows || col >= cols) return;
    image.at<uint8_t>(row, col) = 255;
  });
  return true;
}

namespace {

// Morphological closing (dilate, then erode) with a square kernel fills gaps up to about the
// kernel size between white pixels; the default border value keeps the image edge from eroding the
// shapes.
void CloseImage(const cv::Mat& in, cv::Mat& out, int kernelSize) {
  const cv::Mat kernel =
      cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kernelSize, kernelSize));
  cv::morphologyEx(in, out, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
}

}  // namespace

// Returns the summed area of the outer contours of the closed projection at one pixel per unit, so
// holes inside a contour count as covered; the 16-pixel border leaves room for the closing to grow
// shapes, and 0 is returned when the projection fails.
double Geometry::CaclPointCloudProjectArea(const std::vector<RIR::PointCloud*>& clouds,
                                           const RIR::Matrix4x4& transform, double /*unused*/,
                                           int kernelSize) {
  cv::Mat image;
  double meanDepth = 0.0;
  int offsetX = 0, offsetY = 0;
  if (!PointCloudProjectImage(clouds, transform, 16, 1, image, meanDepth, offsetX, offsetY, 0))
    return 0.0;
  // An odd kernel, at least one pixel.
  const int k = kernelSize < 0 ? 1 : (kernelSize | 1);
  cv::Mat closed;
  CloseImage(image, closed, k);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  double area = 0.0;
  for (const std::vector<cv::Point>& c : contours) area += cv::contourArea(c, false);
  return area;
}

// Appends to ids, without clearing it, the index of each point of cloud whose transformed position
// falls on the closed projection of clouds; the border radius * (scale + 1) exceeds the kernel
// half-width radius * scale, so closing near the box edge stays inside the image.
bool Geometry::DetectOverlapPointsByProjectImage(const RIR::PointCloud& cloud,
                                                 const std::vector<RIR::PointCloud*>& clouds,
                                                 const RIR::Matrix4x4& transform, int radius,
                                                 int scale, std::vector<int>& ids) {
  cv::Mat image;
  double meanDepth = 0.0;
  int offsetX = 0, offsetY = 0;
  // A projection that fails for too few points returns true with ids unchanged.
  if (!PointCloudProjectImage(clouds, transform, radius * (scale + 1), scale, image, meanDepth,
                              offsetX, offsetY, 0))
    return true;
  CloseImage(image, image, 2 * radius * scale + 1);
  const int n = cloud.GetPointCount();
  for (int i = 0; i < n; ++i) {
    // The query cloud goes through the same transform as the projected clouds, so both share one
    // pixel grid.
    const RIR::Vector3 p = transform.TransformPoint(cloud.GetPointCoord(i));
    // Truncated, unlike the projection; the last row and column never match.
    const int row = static_cast<int>(p.y * scale) + offsetY;
    const int col = static_cast<int>(p.x * scale) + offsetX;
    if (row >= 0 && col >= 0 && col < image.cols - 1 && row < image.rows - 1 &&
        image.at<uint8_t>(row, col) != 0)
      ids.push_back(i);
  }
  return true;
}

namespace {

st_vector3f ToFloat(const RIR::Vector3& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The extent along the line of the points that forEachId visits, leaving out those farther
// than the limit from it (no test for a limit of FLOAT_MIN or less).
template <class ForEachId>
void ProjectRange(const RIR::PointCloud& cloud, ForEachId forEachId, const st_vector3f& origin,
                  const st_vector3f& direction, float& min, float& max, float distanceLimit) {
  // With no point visited, or all beyond the limit, min stays above max, which callers can test
  // for.
  min = 1e8f;
  max = -1e8f;
  const bool limited = distanceLimit > FLOAT_MIN;
  const float sqLimit = distanceLimit * distanceLimit;
  forEachId([&](int id) {
    const st_vector3f p = ToFloat(cloud.GetPointCoord(id));
    // t is the position along direction and off the offset from the foot point origin + direction
    // * t; both are true distances only when direction has unit length.
    const float t = Dot(Sub(p, origin), direction);
    if (limited) {
      const st_vector3f off = Sub(p, Add(origin, Scale(direction, t)));
      if (Dot(off, off) > sqLimit) return;
    }
    if (t < min) min = t;
    if (t > max) max = t;
  });
}

}  // namespace

void Geometry::GetPointCloudProjectRange(const RIR::PointCloud& cloud, const st_vector3f& origin,
                                         const st_vector3f& direction, float& min, float& max,
                                         float distanceLimit) {
  const int n = cloud.GetPointCount();
  ProjectRange(
      cloud, [n](auto&& visit) { for (int i = 0; i < n; ++i) visit(i); }, origin, direction,
      min, max, distanceLimit);
}

void Geometry::GetPointCloudProjectRange(const RIR::PointCloud& cloud,
                                         const std::vector<int>& ids, const st_vector3f& origin,
                                         const st_vector3f& direction, float& min, float& max,
                                         float distanceLimit) {
  const int n = cloud.GetPointCount();
  ProjectRange(
      cloud,
      [&](auto&& visit) {
        // Out-of-range ids are skipped; repeated ids are visited again, which does not change min
        // or max.
        for (int id : ids)
          if (id >= 0 && id < n) visit(id);
      },
      origin, direction, min, max, distanceLimit);
}

// Reports whether segment ab crosses the plane strictly between its ends, writing crossing when it
// does: 0 for no crossing, a zero-length segment or one parallel to the plane, 1 when ab runs
// along planeNormal, 2 against it. Example: a = (0,0,0), b = (0,0,4), plane through (0,0,1) with
// normal (0,0,1) gives t = 1, crossing (0,0,1), result 1.
int Geometry::ClipSegmentByPlane(const st_vector3f& a, const st_vector3f& b,
                                 const st_vector3f& planePoint, const st_vector3f& planeNormal,
                                 st_vector3f& crossing) {
  st_vector3f d = Sub(b, a);
  const float len = Length(d);
  if (len < FLOAT_MIN) return 0;
  if (len > FLOAT_MIN) d = {d.x / len, d.y / len, d.z / len};
  const float den = Dot(planeNormal, d);
  if (std::fabs(den) < FLOAT_MIN) return 0;
  const float t = Dot(planeNormal, Sub(planePoint, a)) / den;
  // t is measured along the unit direction, so comparing with len keeps crossings at either end
  // point out.
  if (t <= 0.0f || t >= len) return 0;
  crossing = Add(a, Scale(d, t));
  return den > 0.0f ? 1 : 2;
}

// Copies into destination the points whose offset from the plane along planeNormal is at most
// distanceLimit and, when axis is given, whose projection on axis lies in [axisMin, axisMax]
// inclusive; normals come along when the source has them. Returns true in every case.
bool Geometry::FilterPointCloudByPlaneWithLimit(const RIR::PointCloud& source,
                                                RIR::PointCloud& destination,
                                                const RIR::Vector3& planePoint,
                                                const RIR::Vector3& planeNormal,
                                                int distanceLimit, const RIR::Vector3* axis,
                                                float axisMin, float axisMax) {
  // The destination is cleared first: a source passed as its own destination is read from
  // a copy.
  std::unique_ptr<RIR::PointCloud> copy;
  const RIR::PointCloud* src = &source;
  if (&source == &destination) {
    copy.reset(source.GetCopy(true, false, false));
    src = copy.get();
  }
  const RIR::Vector3f q(static_cast<float>(planePoint.x), static_cast<float>(planePoint.y),
                        static_cast<float>(planePoint.z));
  const RIR::Vector3f n(static_cast<float>(planeNormal.x), static_cast<float>(planeNormal.y),
                        static_cast<float>(planeNormal.z));
  RIR::Vector3f ax;
  if (axis)
    ax = RIR::Vector3f(static_cast<float>(axis->x), static_cast<float>(axis->y),
                       static_cast<float>(axis->z));
  const bool withNormal = src->HasNormal();
  destination.Clear();
  destination.SetHasNormal(withNormal);
  const std::vector<RIR::Vector3f>& coords = src->GetCoordList();
  const std::vector<RIR::Vector3f>& normals = src->GetNormalList();
  const float limit = static_cast<float>(distanceLimit);
  for (size_t i = 0; i < coords.size(); ++i) {
    const RIR::Vector3f& p = coords[i];
    if (std::fabs((p - q) * n) > limit) continue;
    if (axis) {
      const float along = p * ax;
      if (along < axisMin || along > axisMax) continue;
    }
    if (withNormal) {
      destination.InsertPoint(p.ToVector3(), normals[i].ToVector3());
    } else {
      destination.InsertPoint(p.ToVector3());
    }
  }
  return true;
}

// Deletes the points on or behind the plane (non-positive dot product with planeNormal), keeping
// the side the normal points to; removedIds holds their indices before deletion in ascending
// order, and the result is true when nothing is removed or when DeletePointCloudElements returns
// 0.
bool Geometry::ClipPointCloudByPlane(RIR::PointCloud& cloud, std::vector<int>& removedIds,
                                     std::vector<int>* idsBeforeDeletion,
                                     const RIR::Vector3& planePoint,
                                     const RIR::Vector3& planeNormal) {
  removedIds.clear();
  const int n = cloud.GetPointCount();
  for (int i = 0; i < n; ++i) {
    if ((cloud.GetPointCoord(i) - planePoint) * planeNormal <= 0.0) removedIds.push_back(i);
  }
  if (removedIds.empty()) return true;
  return RIR::DeletePointCloudElements(&cloud, removedIds, idsBeforeDeletion) == 0;
}

// Places points every spacing along the polyline's length, carrying leftover length across
// vertices, and keeps the first and last vertex; samples are appended to what result already
// holds, and the count returned is result's full size. Example: (0,0,0) to (10,0,0) with spacing 3
// gives x = 0, 3, 6, 9, 10, so 5.
int Geometry::ResamplePoints(const std::vector<st_vector3f>& polyline, float spacing,
                             std::vector<st_vector3f>& result) {
  // A polyline passed as its own result is read from a copy.
  const std::vector<st_vector3f> input(polyline);
  // Fewer than two points, or a spacing that would never advance, give a copy.
  if (input.size() < 2 || !(spacing > 0.0f)) {
    result = input;
    return static_cast<int>(result.size());
  }
  result.push_back(input.front());
  // carry is the length walked since the last sample.
  float carry = 0.0f;
  for (size_t s = 0; s + 1 < input.size(); ++s) {
    const st_vector3f& p = input[s];
    const st_vector3f& q = input[s + 1];
    const float l = Length(Sub(q, p));
    // A segment that does not reach the next sample only adds its length: carry 1, length 1.5,
    // spacing 3 makes carry 2.5.
    if (!(spacing < carry + l)) {
      carry += l;
      continue;
    }
    float pos = spacing - carry;
    if (!(l - pos > spacing)) {
      // Exactly one sample on this segment.
      const float f = pos / l;
      result.push_back(Add(Scale(q, f), Scale(p, 1.0f - f)));
    } else {
      const st_vector3f dir = Normalised(Sub(q, p));
      result.push_back(Add(p, Scale(dir, pos)));
      while (l - pos > spacing) {
        pos += spacing;
        result.push_back(Add(p, Scale(dir, pos)));
      }
    }
    // The leftover past this segment's last sample; in the example, 10 - 9 = 1.
    carry = l - pos;
  }
  // The end vertex is added even when it lies closer than spacing to the last sample.
  result.push_back(input.back());
  return static_cast<int>(result.size());
}

}  // namespace QN
