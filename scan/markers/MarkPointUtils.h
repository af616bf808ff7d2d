#pragma once

#include <opencv2/core.hpp>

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

  // Stereo calibration from a file; built with the marker sets and calibration files. Until
  // then it reports failure (-1) and changes nothing.
  static int InitCameraParam(const char* path);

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
