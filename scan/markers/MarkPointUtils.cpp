/*
 * Gives the marker module's shared static settings their start values and defines the setters that
 * replace them. SetQMat from a raw record also checks the sign convention of the new matrix. The
 * other setters store their argument without checks, and none of them rebuilds the rectification
 * maps.
 */
#include "scan/markers/MarkPointUtils.h"

#include "scan/utils/ConsoleLine.h"

namespace QN {

// Start values until set: a 640 x 400 calibration size, a 2-pixel row threshold and a pair offset
// of at most 0.4 of the width.
int MarkPointUtils::sCamWidth = 640;
int MarkPointUtils::sCamHeight = 400;
float MarkPointUtils::sMarkPointAlignThreshold = 2.0f;
float MarkPointUtils::sMatchPairXDisPercent = 0.4f;
float MarkPointUtils::sMarkPointGradientMin = 30.0f;
float MarkPointUtils::sMarkPointColorMinValue = 100.0f;
float MarkPointUtils::sMarkSizeMinPercent = 0.005f;
float MarkPointUtils::sMarkSizeMaxPercent = 0.1f;
bool MarkPointUtils::sMarkImageEnhance = false;
cv::Mat MarkPointUtils::sQ;
st_pl_matrix MarkPointUtils::sPlMat{};
st_map_param MarkPointUtils::sMapParamL{};
st_map_param MarkPointUtils::sMapParamR{};
cv::Mat MarkPointUtils::sCameraMatrixL, MarkPointUtils::sDistCoeffL;
cv::Mat MarkPointUtils::sCameraMatrixR, MarkPointUtils::sDistCoeffR;
cv::Mat MarkPointUtils::sSteroRotation, MarkPointUtils::sSteroTranslation;
cv::Mat MarkPointUtils::sMapLx, MarkPointUtils::sMapLy, MarkPointUtils::sMapRx,
    MarkPointUtils::sMapRy;
bool MarkPointUtils::sHasCameraParam = false;

cv::Mat MarkPointUtils::ConvertQMat(const st_q_matrix& q) {
  cv::Mat m(4, 4, CV_64F);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.at<double>(r, c) = static_cast<double>(q.Q[r * 4 + c]);
  const double* v = m.ptr<double>(0);
  QN_LOG_INFO("Q Mat:{%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f}", v[0], v[1], v[2], v[3], v[4], v[5],
              v[6], v[7], v[8], v[9], v[10], v[11]);
  return m;
}

void MarkPointUtils::SetQMat(const st_q_matrix& q) {
  sQ = ConvertQMat(q);
  // Matching takes the disparity as left x - right x (right camera at +x); a Q made for the
  // other order would put every marker behind the camera.
  double X, Y, Z;
  // Probes pixel (0, 0) at disparity 100; a failed reconstruction or a Z not above 0 only logs a
  // warning, and sQ keeps the new matrix.
  if (!ReconstructPoint(sQ, 0.0, 0.0, 100.0, X, Y, Z) || !(Z > 0))
    QN_LOG_WARN("Q Mat: a positive disparity (left x - right x) gives no depth in front of the "
                "camera");
}
// Unlike the record overload, no sign check runs here.
void MarkPointUtils::SetQMat(const cv::Mat& q) { sQ = q; }
void MarkPointUtils::SetPlMat(const st_pl_matrix& pl) { sPlMat = pl; }
void MarkPointUtils::SetMapParamL(const st_map_param& map) { sMapParamL = map; }
void MarkPointUtils::SetMapParamR(const st_map_param& map) { sMapParamR = map; }
void MarkPointUtils::SetMarkAlignThreshold(float pixels) { sMarkPointAlignThreshold = pixels; }
void MarkPointUtils::SetMarkPointGradientMin(float grey) { sMarkPointGradientMin = grey; }
void MarkPointUtils::SetMarkSizeMinPercent(float share) { sMarkSizeMinPercent = share; }
void MarkPointUtils::SetMarkSizeMaxPercent(float share) { sMarkSizeMaxPercent = share; }
void MarkPointUtils::SetMatchPairXDistacnePercent(float share) { sMatchPairXDisPercent = share; }
void MarkPointUtils::SetMarkImageEnhance(bool enhance) { sMarkImageEnhance = enhance; }

// Only the two numbers change; the maps and sQ keep the size they were built for.
void MarkPointUtils::SetCalibrationSize(int width, int height) {
  sCamWidth = width;
  sCamHeight = height;
}

}  // namespace QN
