/*
 * Sets up stereo rectification from calibration data and reconstructs markers from a pair of
 * stored images. InitCameraParam, or RectifyMap from the current statics, builds Q and the four
 * float remap tables and installs them in MarkPointUtils' static members. CalcMarkPointsByImage
 * needs them: it remaps both images at their own size, detects blobs, brings the key points and
 * images back to the calibration size and passes them to ReconstructMarkers. Align turns
 * MarkPoint::match into a status code.
 */
#include <exception>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scan/markers/CameraUtils.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

// q is stereoRectify's 4 x 4 disparity-to-depth matrix; the maps give each camera's per-pixel
// source coordinates.
struct Rectification {
  cv::Mat q, mapLx, mapLy, mapRx, mapRy;
};

// Zero-disparity rectification (flags 1024 + 256, alpha -1) and the float maps of both
// cameras. Throws OpenCV's errors.
Rectification Rectify(const cv::Mat& kL, const cv::Mat& dL, const cv::Mat& kR, const cv::Mat& dR,
                      const cv::Mat& r, const cv::Mat& t, cv::Size size) {
  cv::Mat r1, r2, p1, p2, q;
  // The valid-pixel rectangles are not requested: nothing reads them.
  cv::stereoRectify(kL, dL, kR, dR, size, r, t, r1, r2, p1, p2, q, 1280, -1, size);
  Rectification out;
  // Stored as double, because LogQ reads its elements as double.
  q.convertTo(out.q, CV_64F, 1, 0);
  cv::initUndistortRectifyMap(kL, dL, r1, p1, size, CV_32FC1, out.mapLx, out.mapLy);
  cv::initUndistortRectifyMap(kR, dR, r2, p2, size, CV_32FC1, out.mapRx, out.mapRy);
  return out;
}

// Logs the first twelve elements, which are the first three rows of the 4 x 4 Q.
void LogQ(const cv::Mat& q) {
  const double* v = q.ptr<double>(0);
  QN_LOG_INFO("Q Mat:{%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f}", v[0], v[1], v[2], v[3], v[4], v[5],
              v[6], v[7], v[8], v[9], v[10], v[11]);
}

// Assigning a cv::Mat shares its buffer, so the statics take over the built tables without a copy.
void Install(Rectification&& r) {
  MarkPointUtils::sQ = r.q;
  LogQ(MarkPointUtils::sQ);
  MarkPointUtils::sMapLx = r.mapLx;
  MarkPointUtils::sMapLy = r.mapLy;
  MarkPointUtils::sMapRx = r.mapRx;
  MarkPointUtils::sMapRy = r.mapRy;
}

// The module's maps at the image's size, their values scaled to its pixels.
void ScaledMaps(const cv::Mat& mapX, const cv::Mat& mapY, cv::Size size, cv::Mat& x, cv::Mat& y) {
  // Example: a calibration width of 640 and an image 1280 wide stretch the table to 1280 columns
  // and double its values, so a source x of 100 becomes 200.
  cv::resize(mapX, x, size, 0, 0, cv::INTER_LINEAR);
  cv::resize(mapY, y, size, 0, 0, cv::INTER_LINEAR);
  x *= static_cast<float>(size.width) / static_cast<float>(MarkPointUtils::sCamWidth);
  y *= static_cast<float>(size.height) / static_cast<float>(MarkPointUtils::sCamHeight);
}

// This undoes the image-size scaling: with sx = sy = 2, a key point at (200, 100) of size 8
// becomes (100, 50) of size 4.
void ToCalibrationSize(std::vector<cv::KeyPoint>& keyPoints, cv::Size size) {
  const float sx = static_cast<float>(size.width) / static_cast<float>(MarkPointUtils::sCamWidth);
  const float sy = static_cast<float>(size.height) / static_cast<float>(MarkPointUtils::sCamHeight);
  for (cv::KeyPoint& k : keyPoints) {
    k.pt.x /= sx;
    k.pt.y /= sy;
    k.size /= (sx + sy) / 2.0f;
  }
}

}  // namespace

void MarkPointUtils::RectifyMap() {
  try {
    Install(Rectify(sCameraMatrixL, sDistCoeffL, sCameraMatrixR, sDistCoeffR, sSteroRotation,
                    sSteroTranslation, cv::Size(sCamWidth, sCamHeight)));
  } catch (const std::exception& e) {
    QN_LOG_ERROR("RectifyMap failed: %s", e.what());
  }
}

int MarkPointUtils::InitCameraParam(const char* path) {
  // Everything is read and built aside first: a bad file must not leave the live detection
  // with an empty Q or a size of 0.
  cv::Mat kL, dL, kR, dR, r, t;
  int width = 0, height = 0;
  const int read = CameraUtils::LoadCaliParam(kL, dL, kR, dR, r, t, width, height, path);
  if (read < 0) {
    QN_LOG_ERROR("InitCameraParam: calibration file %s not loaded (%d)", path ? path : "(null)",
                 read);
    return read;
  }
  if (width < 1 || height < 1) {
    QN_LOG_ERROR("InitCameraParam: calibration size %d x %d", width, height);
    return -2;
  }
  Rectification rect;
  try {
    rect = Rectify(kL, dL, kR, dR, r, t, cv::Size(width, height));
  } catch (const std::exception& e) {
    QN_LOG_ERROR("InitCameraParam: rectification failed: %s", e.what());
    return -100;
  }
  sCameraMatrixL = kL;
  sDistCoeffL = dL;
  sCameraMatrixR = kR;
  sDistCoeffR = dR;
  sSteroRotation = r;
  sSteroTranslation = t;
  sCamWidth = width;
  sCamHeight = height;
  Install(std::move(rect));
  // This is set last, so it holds only once every static has the new calibration.
  sHasCameraParam = true;
  return 0;
}

int MarkPointUtils::CalcMarkPointsByImage(cv::Mat& left, cv::Mat& right,
                                          std::vector<cv::Point3d>& markers,
                                          const std::string& /*debugFolder*/) {
  if (left.cols == 0 || left.rows == 0) {
    QN_LOG_ERROR("Load Left Image Failed");
    return -2;
  }
  if (right.cols == 0 || right.rows == 0) {
    QN_LOG_ERROR("Load Right Image Failed");
    return -2;
  }
  if (!sHasCameraParam || sMapLx.empty() || sMapLy.empty() || sMapRx.empty() || sMapRy.empty()) {
    QN_LOG_ERROR("CalcMarkPointsByImage: no rectification maps (InitCameraParam first)");
    return -3;
  }

  cv::Mat lx, ly, rx, ry;
  ScaledMaps(sMapLx, sMapLy, left.size(), lx, ly);
  ScaledMaps(sMapRx, sMapRy, right.size(), rx, ry);
  cv::Mat rectified;
  cv::remap(left, rectified, lx, ly, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  left = rectified;
  // This is released because left now shares its buffer; remapping into it would overwrite the
  // left result.
  rectified = cv::Mat();
  cv::remap(right, rectified, rx, ry, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  right = rectified;

  // The library defaults look for dark blobs, so the bright markers are inverted.
  cv::Ptr<cv::SimpleBlobDetector> detector = cv::SimpleBlobDetector::create();
  cv::Mat invLeft, invRight;
  cv::bitwise_not(left, invLeft);
  cv::bitwise_not(right, invRight);
  std::vector<cv::KeyPoint> keyLeft, keyRight;
  detector->detect(invLeft, keyLeft);
  detector->detect(invRight, keyRight);
  QN_LOG_INFO("letf key point num:%u", static_cast<unsigned>(keyLeft.size()));
  QN_LOG_INFO("right key point num:%u", static_cast<unsigned>(keyRight.size()));

  // Key points and images both return to the calibration size, so their coordinates agree before
  // reconstruction.
  ToCalibrationSize(keyLeft, left.size());
  ToCalibrationSize(keyRight, right.size());
  const cv::Size calib(sCamWidth, sCamHeight);
  cv::Mat resized;
  cv::resize(left, resized, calib, 0, 0, cv::INTER_LINEAR);
  left = resized;
  resized = cv::Mat();
  cv::resize(right, resized, calib, 0, 0, cv::INTER_LINEAR);
  right = resized;
  ReconstructMarkers(left, right, keyLeft, keyRight, markers);
  return 0;
}

int MarkPointUtils::CalcMarkPoints(const std::string& leftPath, const std::string& rightPath,
                                   std::vector<cv::Point3d>& markers) {
  cv::Mat left = cv::imread(leftPath, cv::IMREAD_GRAYSCALE);
  cv::Mat right = cv::imread(rightPath, cv::IMREAD_GRAYSCALE);
  // An unreadable file gives an empty image, which the size checks turn into -2.
  return CalcMarkPointsByImage(left, right, markers);
}

int MarkPointUtils::Align(MarkPoint& a, const MarkPoint& b) {
  // On success a.mTransform maps a onto b; -11 means match returned -1.
  if (a.mPoints.size() < 3 || b.mPoints.size() < 3) return -10;
  return a.match(b) >= 0 ? 0 : -11;
}

}  // namespace QN
