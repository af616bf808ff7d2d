#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/types.hpp>
#include <opencv2/features2d.hpp>

#include "scan/markers/MarkPoint.h"
#include "scan/utils/CameraParams.h"

namespace QN {

// The marker module's shared state: calibration size, stereo reprojection matrix, rectification
// records and maps, and the detection and matching thresholds. No instances. The SLAM engine
// writes it during set-up and parameter loading, before frames arrive; marker operations only
// read it. The setters take no lock.
class MarkPointUtils {
 public:
  MarkPointUtils() = delete;

  // sQ = ConvertQMat(q).
  static void SetQMat(const st_q_matrix& q);
  // sQ shares the given matrix (no copy, no log).
  static void SetQMat(const cv::Mat& q);
  // A new 4 x 4 CV_64F matrix, element (r, c) = q.Q[4 r + c]; logs rows 0 to 2.
  static cv::Mat ConvertQMat(const st_q_matrix& q);
  static void SetPlMat(const st_pl_matrix& pl);
  static void SetMapParamL(const st_map_param& map);
  static void SetMapParamR(const st_map_param& map);
  // Row tolerance of stereo matching, pixels.
  static void SetMarkAlignThreshold(float pixels);
  // Least grey-level drop from a marker's centre to its rim.
  static void SetMarkPointGradientMin(float grey);
  // Smallest and largest marker diameter, shares of the image height.
  static void SetMarkSizeMinPercent(float share);
  static void SetMarkSizeMaxPercent(float share);
  // Largest left-right x offset of a stereo pair, share of the image width (spelled so).
  static void SetMatchPairXDistacnePercent(float share);
  static void SetMarkImageEnhance(bool enhance);
  static void SetCalibrationSize(int width, int height);

  // Loads a stereo calibration file (CameraUtils::LoadCaliParam) and builds Q and the
  // rectification maps from it; on success the calibration matrices, the calibration size, sQ
  // and the maps are replaced and sHasCameraParam is set. Returns 0; otherwise the reader's
  // negative result (-1 no path, -2 not opened or a matrix missing, -100 unreadable), -2 for a
  // size below 1, or -100 when the rectification fails; a failure leaves the module state as
  // it was.
  static int InitCameraParam(const char* path);
  // Rebuilds sQ (logged as "Q Mat:...") and the four float maps of the calibration size from
  // the calibration matrices of the module state (zero-disparity rectification, alpha -1). An
  // OpenCV error is logged and leaves sQ and the maps as they were.
  static void RectifyMap();

  // ---- Live detection (rectified 8-bit single-channel infrared pairs) ----
  // Finds the bright round markers in both images and triangulates the matched pairs into
  // `markers` (replaced; points in the frame of sQ). Images of another size than the
  // calibration size are resized to it; neither input is changed. A side with fewer than 9
  // key points makes both sides be sharpened and detected again. With `rectify` the key points
  // are first moved by RectifyKeyPoints with sMapParamL / sMapParamR. Both sides are detected
  // at the same time when the geometry thread count allows two threads.
  // Returns 0 when matching ran (the list may be empty), -1 when a side has fewer than 3 key
  // points or an image is empty (`markers` untouched). `debugFolder` has no effect.
  static int CalcMarkPointsByRectifyImage(const cv::Mat& left, const cv::Mat& right, bool rectify,
                                          std::vector<cv::Point3d>& markers,
                                          const std::string& debugFolder = std::string());
  // The blob detector settings of the live detection: bright blobs of 10 to 500 pixels,
  // thresholds 0 to 220, circularity 0.7, convexity 0.95 and inertia ratio 0.1 at least.
  static cv::SimpleBlobDetector::Params LiveDetectorParams();
  // Sub-pixel refinement of the key point centres by GetHessian along up to seven columns and
  // then seven rows through each; key points that cannot be refined (or whose refined row or
  // column lies 1 pixel or more from the old one) are removed.
  static void CalcCircleCenter(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints);
  // Grey-weighted centre of the marker through (x, y) along its column (vertical) or row,
  // between the first pixels each way that drop by sMarkPointGradientMin from the centre.
  // False when the centre is darker than sMarkPointColorMinValue, (x, y) lies outside the
  // image, an edge is not found or the marker's length is not between sMarkSizeMinPercent and
  // sMarkSizeMaxPercent of the image height. `centre` is written only on success.
  static bool GetHessian(const cv::Mat& image, float& centre, int x, int y, bool vertical);
  // Removes the key points of size below minSize or above maxSize; the rest keep their order.
  static void FilterKeyPoints(std::vector<cv::KeyPoint>& keyPoints, float minSize, float maxSize);
  // Appends every key point of src but its last to dst.
  static void CopyKeyPoints(const std::vector<cv::KeyPoint>& src, std::vector<cv::KeyPoint>& dst);
  // Moves every key point to its rectified position (CameraUtils::RectifyXY, 10 iterations).
  // A key point that cannot be rectified is dropped (one warning a call gives their count).
  static void RectifyKeyPoints(std::vector<cv::KeyPoint>& keyPoints, const st_map_param& map);

  // ---- Detection on unrectified pairs (needs InitCameraParam) ----
  // Rectifies both images in place with the module's maps (scaled to each image's size),
  // detects dark-on-inverted blobs with OpenCV's default blob detector, brings the key points
  // to the calibration size, resizes both images in place to it and triangulates into
  // `markers` (ReconstructMarkers). Returns 0 after matching (no least count); -2 when an image
  // is empty ("Load Left Image Failed" / "Load Right Image Failed"); -3 when no maps were built.
  static int CalcMarkPointsByImage(cv::Mat& left, cv::Mat& right, std::vector<cv::Point3d>& markers,
                                   const std::string& debugFolder = std::string());
  // CalcMarkPointsByImage of two image files read as 8-bit grey (unreadable: -2).
  static int CalcMarkPoints(const std::string& leftPath, const std::string& rightPath,
                            std::vector<cv::Point3d>& markers);

  // ---- Stereo matching and triangulation ----
  // Pairs left and right key points of one rectified frame and triangulates the pairs with sQ
  // into `markers` (replaced), in ascending row of the left key points. Key points of size
  // below 1 are removed and both lists sorted by row. A pair must lie within
  // sMarkPointAlignThreshold rows and its disparity (left x - right x) strictly between 0.005
  // and sMatchPairXDisPercent of the left image's width. Either list empty: nothing is done.
  // Only the left image's width is read; `debug`, `debugFolder` and the right image have no
  // effect. sQ must be set.
  static void ReconstructMarkers(const cv::Mat& leftImage, const cv::Mat& rightImage,
                                 std::vector<cv::KeyPoint>& leftKeyPoints,
                                 std::vector<cv::KeyPoint>& rightKeyPoints,
                                 std::vector<cv::Point3d>& markers, bool debug = false,
                                 const std::string& debugFolder = std::string());
  // (X, Y, Z) = (Q (x, y, d, 1)) / w. False with Z not a number when d is the largest float.
  static bool ReconstructPoint(const cv::Mat& q, double x, double y, double disparity, double& X,
                               double& Y, double& Z);
  // Keeps the markers whose projection with the depth intrinsics lies within `tolerance`
  // pixels (x and y) of a key point; `keyPoints` come back sorted by row. One sweep over both
  // sorted by row, so a key point passed for one marker is not tried for a later one.
  static void FilterMarkers(std::vector<cv::KeyPoint>& keyPoints,
                            const std::vector<cv::Point3d>& markers, const st_pl_matrix& pl,
                            float tolerance, std::vector<cv::Point3d>& out);

  // Aligns marker set a with b (MarkPoint::match). 0 when the sets could be aligned (any
  // residual, 0 for a perfect fit); -10 when either set has fewer than 3 markers; -11 when
  // match fails. a's transform is updated on success.
  static int Align(MarkPoint& a, const MarkPoint& b);

  // ---- Marker files ----
  // "x y z" a line. A file that cannot be created is not written.
  static void ExportMarkPoints(const std::string& path, const std::vector<cv::Point3d>& markers);
  // The markers with their pairwise distance table, and beside it (same name, ".obj") the
  // markers as an OBJ point cloud. Always 0; a file that cannot be created writes nothing.
  static int ExportMarkPointsDebug(const std::string& path,
                                   const std::vector<cv::Point3d>& markers);

  static int sCamWidth;
  static int sCamHeight;
  static float sMarkPointAlignThreshold;
  static float sMatchPairXDisPercent;
  static float sMarkPointGradientMin;
  static float sMarkPointColorMinValue;
  static float sMarkSizeMinPercent;
  static float sMarkSizeMaxPercent;
  // Stored; nothing reads it.
  static bool sMarkImageEnhance;
  // Empty until SetQMat: triangulation needs it.
  static cv::Mat sQ;
  // Stored; nothing reads it.
  static st_pl_matrix sPlMat;
  static st_map_param sMapParamL;
  static st_map_param sMapParamR;
  static cv::Mat sCameraMatrixL, sDistCoeffL, sCameraMatrixR, sDistCoeffR;
  static cv::Mat sSteroRotation, sSteroTranslation;
  static cv::Mat sMapLx, sMapLy, sMapRx, sMapRy;
  static bool sHasCameraParam;
};

}  // namespace QN
