/*
 * Tests the static configuration of MarkPointUtils: the start values of its static fields, how
 * SetQMat turns a 16-float record into a 4x4 double matrix and logs it, and that each setter
 * stores its value in the matching static field. The first test reads start values, so it holds
 * only if no setter ran earlier in the same process; the later tests change the shared statics and
 * do not restore them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scan/markers/MarkPointUtils.h"

namespace {

using QN::MarkPointUtils;

TEST(MarkPointUtils, StartValuesBeforeAnySetter) {
  EXPECT_EQ(MarkPointUtils::sCamWidth, 640);
  EXPECT_EQ(MarkPointUtils::sCamHeight, 400);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMarkPointAlignThreshold, 2.0f);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMatchPairXDisPercent, 0.4f);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMarkSizeMinPercent, 0.005f);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMarkSizeMaxPercent, 0.1f);
  EXPECT_TRUE(MarkPointUtils::sQ.empty());
  EXPECT_EQ(MarkPointUtils::InitCameraParam("/nonexistent"), -2);
  // A failed load leaves sQ empty.
  EXPECT_TRUE(MarkPointUtils::sQ.empty());
}

TEST(MarkPointUtils, QRecordBecomesADoubleMatrixAndLogsThreeRows) {
  QN::st_q_matrix q;
  // Element i holds i, so row 1 reads 4 to 7 and the corner 15: the record fills the matrix row by
  // row.
  for (int i = 0; i < 16; ++i) q.Q[i] = static_cast<float>(i);
  testing::internal::CaptureStdout();
  MarkPointUtils::SetQMat(q);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(MarkPointUtils::sQ.type(), CV_64F);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(MarkPointUtils::sQ.at<double>(1, c), 4.0 + c);
  EXPECT_EQ(MarkPointUtils::sQ.at<double>(3, 3), 15.0);
  // The log shows only the first twelve values, the top three rows, so 12.000000 never appears.
  EXPECT_NE(out.find("Q Mat:{0.000000,1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,"
                     "7.000000,8.000000,9.000000,10.000000,11.000000}"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("12.000000"), std::string::npos);

  // The matrix form shares the caller's data.
  cv::Mat own = cv::Mat::eye(4, 4, CV_64F);
  // Writing own after the call shows in sQ, so any later change to the caller's matrix changes the
  // stored Q.
  MarkPointUtils::SetQMat(own);
  own.at<double>(0, 3) = 9.5;
  EXPECT_EQ(MarkPointUtils::sQ.at<double>(0, 3), 9.5);
}

TEST(MarkPointUtils, SettersStoreTheirValues) {
  MarkPointUtils::SetMarkAlignThreshold(1.5f);
  MarkPointUtils::SetMarkPointGradientMin(25.f);
  MarkPointUtils::SetMarkSizeMinPercent(0.02f);
  MarkPointUtils::SetMarkSizeMaxPercent(0.3f);
  MarkPointUtils::SetMatchPairXDistacnePercent(0.25f);
  MarkPointUtils::SetMarkImageEnhance(true);
  MarkPointUtils::SetCalibrationSize(1280, 800);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMarkPointAlignThreshold, 1.5f);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMarkPointGradientMin, 25.f);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMarkSizeMinPercent, 0.02f);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMarkSizeMaxPercent, 0.3f);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMatchPairXDisPercent, 0.25f);
  EXPECT_TRUE(MarkPointUtils::sMarkImageEnhance);
  EXPECT_EQ(MarkPointUtils::sCamWidth, 1280);
  EXPECT_EQ(MarkPointUtils::sCamHeight, 800);

  QN::st_pl_matrix pl{};
  pl.width = 640;
  pl.K[0] = 500.f;
  MarkPointUtils::SetPlMat(pl);
  // memcmp compares every byte, padding included, which is why pl is value-initialised with {}.
  EXPECT_EQ(std::memcmp(&MarkPointUtils::sPlMat, &pl, sizeof pl), 0);
  QN::st_map_param map{};
  map.fx = 700.f;
  // map changes between the two calls, and each side keeps its own value.
  MarkPointUtils::SetMapParamL(map);
  map.fx = 710.f;
  MarkPointUtils::SetMapParamR(map);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMapParamL.fx, 700.f);
  EXPECT_FLOAT_EQ(MarkPointUtils::sMapParamR.fx, 710.f);
}

}  // namespace
