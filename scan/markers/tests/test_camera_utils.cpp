#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scanner_sim/Calibration.h"
#include "scan/markers/CameraUtils.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/markers/tests/MarkerTestUtil.h"

namespace {

using QN::CameraUtils;
using QN::st_map_param;

st_map_param Map(float k1, float k2, float p1, float p2, std::vector<float> m = {1, 0, 0, 0, 1, 0, 0, 0, 1}) {
  st_map_param r{};
  r.cx = 320;
  r.cy = 200;
  r.fx = 480;
  r.fy = 460;
  r.k1 = k1;
  r.k2 = k2;
  r.p1 = p1;
  r.p2 = p2;
  for (int i = 0; i < 9; ++i) r.R[i] = m[i];
  return r;
}

// The distortion model the solve inverts.
cv::Point2d Distort(const st_map_param& m, double xu, double yu) {
  const double r2 = xu * xu + yu * yu, rad = 1 + m.k1 * r2 + m.k2 * r2 * r2;
  return {xu * rad + 2 * m.p1 * xu * yu + m.p2 * (r2 + 2 * xu * xu),
          yu * rad + m.p1 * (r2 + 2 * yu * yu) + 2 * m.p2 * xu * yu};
}

TEST(RectifyXY, Cases) {
  const st_map_param plain = Map(0, 0, 0, 0), lens = Map(-0.2f, 0.05f, 0.001f, -0.002f);
  const double xn = (500 - 320) / 480.0, yn = (80 - 200) / 460.0;
  struct Case {
    const char* name;
    st_map_param map;
    double x, y;
    int limit;
    cv::Point2d expected;  // NaN x: check the distortion model instead
    bool logs;
  };
  const double check = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"principal point", lens, 320, 200, 10, {0, 0}, false},
      {"no distortion: one update", plain, 500, 80, 10, {xn, yn}, false},
      {"distortion removed", lens, 500, 80, 10, {check, 0}, false},
      {"limit 0: one update", lens, 500, 80, 0, {xn, yn}, true},
      {"negative limit: none", lens, 500, 80, -3, {0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double u = -1, v = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CameraUtils::RectifyXY(c.x, c.y, c.map, u, v, c.limit), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("CalInvMapXYGradient iterate failed") != std::string::npos, c.logs) << out;
    if (std::isnan(c.expected.x)) {
      // M is the identity: the output is the undistorted normalised point.
      const cv::Point2d d = Distort(c.map, u, v);
      EXPECT_NEAR(d.x, xn, 2e-6);
      EXPECT_NEAR(d.y, yn, 2e-6);
      EXPECT_GT(std::hypot(u - xn, v - yn), 1e-3);  // the distortion did move it
    } else {
      EXPECT_NEAR(u, c.expected.x, 1e-12);
      EXPECT_NEAR(v, c.expected.y, 1e-12);
    }
  }

  // M all zero: no solution, outputs untouched.
  double u = 7, v = 8;
  EXPECT_EQ(CameraUtils::RectifyXY(500, 80, Map(0, 0, 0, 0, std::vector<float>(9, 0.f)), u, v, 10), 0);
  EXPECT_EQ(u, 7);
  EXPECT_EQ(v, 8);

  // The simulated scanner's record (M = K^-1, no distortion) leaves every pixel where it is.
  const std::vector<uint8_t> bytes = SIM::EncodeMapParamRecord(SIM::ScannerRig().depth);
  st_map_param sim;
  std::memcpy(&sim, bytes.data(), sizeof sim);
  EXPECT_EQ(CameraUtils::RectifyXY(123.25, 321.5, sim, u, v, 10), 1);
  EXPECT_NEAR(u, 123.25, 1e-4);
  EXPECT_NEAR(v, 321.5, 1e-4);
}

TEST(RectifyKeyPoints, APointThatCannotBeRectifiedIsDropped) {
  // M (u, v, 1) = (u, v, u + 1): u = xu / (1 - xu), no solution where the undistorted x is 1,
  // that is at x = cx + fx.
  const st_map_param map = Map(0, 0, 0, 0, {1, 0, 0, 0, 1, 0, 1, 0, 1});
  std::vector<cv::KeyPoint> kps = {cv::KeyPoint(100, 50, 8), cv::KeyPoint(800, 60, 8), cv::KeyPoint(560, 70, 8)};
  testing::internal::CaptureStdout();
  QN::MarkPointUtils::RectifyKeyPoints(kps, map);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(kps.size(), 2u);
  EXPECT_FLOAT_EQ(kps[1].pt.x, static_cast<float>((560 - 320) / 480.0 / (1 - (560 - 320) / 480.0)));
  EXPECT_NE(out.find("RectifyKeyPoints: 1 key points cannot be rectified, dropped"), std::string::npos) << out;
  const double xu = (100 - 320) / 480.0, yu = (50 - 200) / 460.0;
  EXPECT_FLOAT_EQ(kps[0].pt.x, static_cast<float>(xu / (1 - xu)));
  EXPECT_FLOAT_EQ(kps[0].pt.y, static_cast<float>(yu / (1 - xu)));
}

}  // namespace
