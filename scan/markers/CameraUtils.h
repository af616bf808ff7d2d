#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "scan/utils/CameraParams.h"

namespace QN {

// Camera helpers of the marker module: point rectification, the calibration files and the
// calibration working folder.
class CameraUtils {
 public:
  CameraUtils() = delete;

  // Rectified position of raw pixel (x, y) of an infrared camera: the lens distortion of the
  // record (k1, k2, p1, p2) is removed by normalised gradient descent from the principal point
  // (at most max(iterations, -1) + 1 steps; when that does not converge the info
  // "CalInvMapXYGradient iterate failed" is logged and the last estimate is used), then the
  // record's matrix M, which takes a rectified pixel to normalised raw coordinates, is
  // inverted for the point. Returns 1; 0 when M cannot be inverted for the point, and then
  // neither output is written.
  static int RectifyXY(double x, double y, const st_map_param& map, double& rectX, double& rectY,
                       int iterations);

  // Reads a stereo calibration file (cv::FileStorage, YAML or XML): the sizes from the texts
  // "width" and "height" (atoi: a number node reads as 0), the matrices "cameraMatrixL",
  // "distCoeffL", "cameraMatrixR", "distCoeffR", "steroRotation", "steroTranslation" as stored
  // (a missing key gives an empty matrix). Returns 0; -1 for a null path (nothing touched);
  // -2 when the file cannot be opened or a camera matrix, the rotation or the translation is
  // missing or empty (the distortions may be absent: no distortion); -100 when reading fails
  // (matrices read before keep their content, the sizes are unchanged).
  static int LoadCaliParam(cv::Mat& cameraMatrixL, cv::Mat& distCoeffL, cv::Mat& cameraMatrixR,
                           cv::Mat& distCoeffR, cv::Mat& rotation, cv::Mat& translation,
                           int& width, int& height, const char* path);

  // Writes the 48-byte pose record as the whole file, through a safe save (a failed write
  // leaves an earlier file as it was). True when all 48 bytes were written.
  static bool SaveRTMatrix(const char* path, const st_rt_matrix& record);

  // The calibration working folder (QuenbyUtils::sExtrinsicPath). UseUserWorkingFolder points
  // it at <HOME>/tessarydata/calibration, made when missing; false (folder unchanged) without
  // a home folder or when the folder cannot be made. Called once at start-up.
  static void SetWorkingFolder(const std::string& folder);
  static const std::string& WorkingFolder();
  static bool UseUserWorkingFolder();
};

}  // namespace QN
