// Rigid motions between corresponding point lists.

#include <opencv2/core.hpp>

#include "scan/utils/Geometry.h"
#include "scan/utils/detail/Vec3f.h"

namespace QN {

using namespace vec3f;

namespace {

// Averages the points component-wise; an empty list leaves the sum at zero, so the result is the
// origin rather than a division by zero.
st_vector3f Centroid(const std::vector<st_vector3f>& points) {
  st_vector3f sum{0.0f, 0.0f, 0.0f};
  for (const st_vector3f& p : points) sum = Add(sum, p);
  const float n = static_cast<float>(points.size());
  return n > FLOAT_MIN ? st_vector3f{sum.x / n, sum.y / n, sum.z / n} : sum;
}

cv::Mat Column(const st_vector3f& v) { return (cv::Mat_<double>(3, 1) << v.x, v.y, v.z); }

// Orthonormal frame of a triple: first edge, in-plane perpendicular, normal, as columns.
cv::Mat EdgeFrame(const std::vector<st_vector3f>& p) {
  // Reads only the first three points, so p needs at least three entries; e2 is rebuilt from the
  // normal so the three columns are mutually perpendicular even when the two edges are not.
  const st_vector3f e1 = Normalised(Sub(p[1], p[0]));
  const st_vector3f f = Normalised(Sub(p[2], p[1]));
  const st_vector3f n = Normalised(Cross(e1, f));
  const st_vector3f e2 = Normalised(Cross(n, e1));
  cv::Mat frame(3, 3, CV_64F);
  const st_vector3f cols[3] = {e1, e2, n};
  for (int c = 0; c < 3; ++c) {
    frame.at<double>(0, c) = cols[c].x;
    frame.at<double>(1, c) = cols[c].y;
    frame.at<double>(2, c) = cols[c].z;
  }
  return frame;
}

}  // namespace

// Finds rotation and translation with target[i] close to rotation * source[i] + translation: both
// lists are centred on their centroids, the 3x3 cross-covariance is decomposed by SVD as U W Vt,
// and the rotation is V U^T.
bool Geometry::AlignPoints(const std::vector<st_vector3f>& target,
                           const std::vector<st_vector3f>& source, cv::Mat& rotation,
                           cv::Mat& translation) {
  const size_t n = target.size();
  // Mismatched sizes or fewer than three pairs return false and leave both outputs untouched.
  if (source.size() != n || n < 3) return false;
  const st_vector3f ca = Centroid(target), cb = Centroid(source);
  // The cross-covariance B A^T, summed directly instead of through two 3 x n matrices.
  cv::Matx33d h = cv::Matx33d::zeros();
  for (size_t i = 0; i < n; ++i) {
    const st_vector3f a = Sub(target[i], ca), b = Sub(source[i], cb);
    const double av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) h(r, c) += bv[r] * av[c];
  }
  cv::Mat w, u, vt;
  cv::SVD::compute(cv::Mat(h), w, u, vt, 0);
  const cv::Mat r = vt.t() * u.t();
  rotation = r;
  // The translation carries the rotated source centroid onto the target centroid.
  translation = Column(ca) - r * Column(cb);
  return true;
}

bool Geometry::AlignPlanePoints(const std::vector<st_vector3f>& target,
                                const std::vector<st_vector3f>& source, cv::Mat& rotation,
                                cv::Mat& translation) {
  if (source.size() != 3 || target.size() != 3) return false;
  // Both frames are orthonormal, so a transpose inverts the source frame; the product maps each
  // source frame axis onto the matching target axis.
  const cv::Mat r = EdgeFrame(target) * EdgeFrame(source).t();
  rotation = r;
  translation = Column(Centroid(target)) - r * Column(Centroid(source));
  return true;
}

}  // namespace QN
