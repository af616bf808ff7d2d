#pragma once

#include <map>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/types.hpp>

namespace QN {

// One neighbour of a marker.
struct IdInfor {
  int id = 0;             // index of the neighbour in the same set
  double distance = 0.0;  // Euclidean distance to it
};

// The descriptor of one marker's neighbourhood.
struct MarkFeature {
  int index = 0;                  // the marker's index in its set
  double centroidDistance = 0.0;  // marker to the centroid of its neighbourhood (marker included)
  std::vector<IdInfor> neighbours;  // ascending distance
  double spread[3] = {0, 0, 0};   // square roots of the covariance's singular values, largest first
};

// All descriptors of one marker.
struct MarkFeatureMap {
  double radius = 0.0;  // neighbourhood radius the descriptors were built with
  MarkFeature feature;  // the whole neighbourhood within the radius
  // Smaller neighbourhoods keyed by their number of points (one entry: the point count given
  // to getFeatures).
  std::map<int, MarkFeature> subFeatures;
};

bool compareY(const cv::Point3d& a, const cv::Point3d& b);
bool less_ID(const IdInfor& a, const IdInfor& b);
bool less_key(const cv::KeyPoint& a, const cv::KeyPoint& b);
bool less_key2(const cv::KeyPoint& a, const cv::KeyPoint& b);

// One set of reference markers (3-D points) and the comparison of such sets. Distances and
// tolerances are in the unit of the markers (the triangulation's). Used by one owner at a time.
class MarkPoint {
 public:
  // 4: the least pair score MatchMarks accepts, so match works before any getFeatures.
  int mMinCount = 4;
  std::vector<cv::Point3d> mPoints;
  // One entry per marker with enough neighbours, in marker order.
  std::vector<MarkFeatureMap> mFeatureMaps;
  // After a successful match: the 4 x 4 CV_64F matrix that maps this set onto the other one.
  cv::Mat mTransform;

  // distances = n x n CV_32F, element (i, j) the distance between markers i and j (0 on the
  // diagonal); an empty set gives an empty matrix.
  static void CalPointDistance(const std::vector<cv::Point3d>& markers, cv::Mat& distances);

  // The number of pairs (x of the first row of a, y of the first row of b) with |x| and |y|
  // not below 1e-6 and |x - y| < tolerance.
  static int CalMatchedDistanceNum(cv::Mat a, cv::Mat b, float tolerance);

  // Rebuilds mFeatureMaps and sets mMinCount = pointCount. A marker's neighbourhood is itself
  // and every other marker within `radius` (the bound included); a neighbourhood of fewer than
  // pointCount points gives the marker no entry. pointCount must be at least 1.
  void getFeatures(double radius, int pointCount);

  // Pairs the markers of a and b by their distance patterns: the score of (i, j) is the number
  // of distances of marker i in a that match one of marker j in b within 1.0; rounds from the
  // best score down to 4 take every free pair of the round's score (a marker can enter two
  // pairs of one round); then the pair that disagrees (by more than 2.0 in some distance) with
  // the most other pairs is dropped until all agree. Returns the number of pairs, written in
  // order to pairedA / pairedB.
  static int MatchMarks(const std::vector<cv::Point3d>& a, const std::vector<cv::Point3d>& b,
                        std::vector<cv::Point3d>& pairedA, std::vector<cv::Point3d>& pairedB);

  // Rigid transform (4 x 4 CV_64F) taking the columns of source onto those of target (both
  // 4 x N CV_64F, homogeneous columns, N >= 1) by aligning their principal axes; returns the
  // RMS length of the residual columns. The upper 3 x 3 block need not be a rotation when the
  // axes' signs cannot be told apart (see match).
  static double getRT(const cv::Mat& source, const cv::Mat& target, cv::Mat& transform);

  // Aligns this set with `other`: pairs the markers (MatchMarks), then getRT of this set's
  // paired markers onto the other's. Returns the residual (0 for a perfect fit), or -1 when
  // fewer than mMinCount pairs remain or the fit is not a proper rotation (a reflection or a
  // degenerate matrix); mTransform changes only on success.
  double match(const MarkPoint& other);

  // Every marker p becomes the first three elements of transform * (p, 1) (no division).
  void transformMarkPoints(const cv::Mat& transform);

  // Does nothing.
  bool fuse(double, int) { return true; }
};

}  // namespace QN
