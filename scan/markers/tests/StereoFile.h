#pragma once

#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace markers_test {

// A stereo pair like the scanner's infrared cameras: fx = fy = 480 at (320, 200), the right
// camera 50 mm along +x and turned by `yawDeg` about y, no lens distortion.
struct StereoRig {
  cv::Mat k = (cv::Mat_<double>(3, 3) << 480, 0, 320, 0, 480, 200, 0, 0, 1);
  cv::Mat dist = cv::Mat::zeros(5, 1, CV_64F);
  cv::Mat r, t;
  explicit StereoRig(double yawDeg = 1.0) {
    cv::Rodrigues(cv::Vec3d(0, yawDeg * CV_PI / 180, 0), r);
    t = (cv::Mat_<double>(3, 1) << -50, 0, 0);
  }
};

// Writes a stereo calibration file; sizes as texts unless `numberSizes`; `skip` names a
// matrix key left out.
inline void WriteStereoFile(const std::string& path, const StereoRig& rig, int w = 640,
                            int h = 400, bool numberSizes = false, const std::string& skip = "") {
  cv::FileStorage fs(path, cv::FileStorage::WRITE);
  if (numberSizes) {
    fs << "width" << w << "height" << h;
  } else {
    fs << "width" << std::to_string(w) << "height" << std::to_string(h);
  }
  const std::pair<const char*, cv::Mat> mats[] = {
      {"cameraMatrixL", rig.k}, {"distCoeffL", rig.dist},   {"cameraMatrixR", rig.k},
      {"distCoeffR", rig.dist}, {"steroRotation", rig.r}, {"steroTranslation", rig.t}};
  for (const auto& m : mats)
    if (skip != m.first) fs << m.first << m.second;
}

}  // namespace markers_test
