#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/scanner_sim/Calibration.h"
#include "scan/markers/MarkPointUtils.h"

namespace markers_test {

// The simulated scanner's rig: fx = fy = 480, cx = 320, cy = 200, baseline 50 mm.
inline SIM::ScannerRig Rig() { return SIM::ScannerRig(); }

inline QN::st_q_matrix QRecord(const SIM::ScannerRig& rig = Rig()) {
  const std::vector<uint8_t> bytes = SIM::EncodeQRecord(rig);
  QN::st_q_matrix q;
  std::memcpy(&q, bytes.data(), sizeof q);
  return q;
}

// The module state at its start values, with the simulated scanner's Q; afterwards the start
// values again (no Q), as other tests expect them.
class MarkerState : public testing::Test {
 protected:
  void SetUp() override {
    Defaults();
    testing::internal::CaptureStdout();
    QN::MarkPointUtils::SetQMat(QRecord());
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    Defaults();
    QN::MarkPointUtils::sQ = cv::Mat();
  }
  static void Defaults() {
    using QN::MarkPointUtils;
    MarkPointUtils::SetCalibrationSize(640, 400);
    MarkPointUtils::SetMarkAlignThreshold(2.0f);
    MarkPointUtils::SetMatchPairXDistacnePercent(0.4f);
    MarkPointUtils::SetMarkPointGradientMin(30.f);
    MarkPointUtils::SetMarkSizeMinPercent(0.005f);
    MarkPointUtils::SetMarkSizeMaxPercent(0.1f);
    MarkPointUtils::SetMapParamL(QN::st_map_param{});
    MarkPointUtils::SetMapParamR(QN::st_map_param{});
  }
};

inline cv::KeyPoint KP(float x, float y, float size = 8.f) { return cv::KeyPoint(x, y, size); }

// Left and right key points of a point (X, Y, Z) of the left camera seen by the rig.
inline void Project(const cv::Point3d& p, cv::Point2f& left, cv::Point2f& right,
                    const SIM::ScannerRig& rig = Rig()) {
  const SIM::Intrinsics& k = rig.depth;
  left = cv::Point2f(static_cast<float>(k.fx * p.x / p.z + k.cx), static_cast<float>(k.fy * p.y / p.z + k.cy));
  right = cv::Point2f(static_cast<float>(k.fx * (p.x - rig.baseline) / p.z + k.cx), left.y);
}

// An 8-bit image of the given background with bright anti-aliased discs.
inline cv::Mat DrawDiscs(int width, int height, const std::vector<cv::Point2f>& centres,
                         float radius, int background = 40, int foreground = 230) {
  cv::Mat image(height, width, CV_8UC1, cv::Scalar(background));
  const int shift = 4;
  for (const cv::Point2f& c : centres)
    cv::circle(image, cv::Point(cvRound(c.x * (1 << shift)), cvRound(c.y * (1 << shift))),
               cvRound(radius * (1 << shift)), cv::Scalar(foreground), cv::FILLED, cv::LINE_AA,
               shift);
  return image;
}

}  // namespace markers_test
